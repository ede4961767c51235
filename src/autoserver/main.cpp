// The automation server: serves the automation client's requests, one frame
// at a time on its standard input, each answer a frame on its standard
// output, until it is told to quit or its input ends.
//
//   jopalite-automation-server
#include "FrameStream.h"
#include "Server.h"

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#include <string>

int main() {
    // Ends with the program that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    if (::getppid() == 1) {
        return 1;
    }
    automation::Server server;
    for (;;) {
        std::string payload;
        const frames::Read read = frames::ReadFrame(STDIN_FILENO, payload);
        if (read == frames::Read::Ended) {
            return 0;
        }
        if (read == frames::Read::TooLong) {
            // The stream cannot be followed any further.
            frames::WriteFrame(STDOUT_FILENO, automation::EncodeAnswer(automation::kMalformed, {},
                                                                       "The request is too long."));
            return 2;
        }
        bool quit = false;
        const std::string answer = server.serve(payload, quit);
        if (!answer.empty() && !frames::WriteFrame(STDOUT_FILENO, answer)) {
            return 0;
        }
        if (quit) {
            return 0;
        }
    }
}
