// The automation server: serves the automation client's requests, one frame
// at a time on its standard input, each answer a frame on its standard
// output, until it is told to quit or its input ends. While a call runs it
// sends progress notes, so that a long save is told from a hung server.
//
//   jopalite-automation-server
#include "Engine.h"
#include "FrameStream.h"
#include "OutOfMemory.h"
#include "ProgressNotes.h"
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
    frames::EndOutOfMemoryWithItsExitCode();
    // The engine's count of its work goes with every note: the converter
    // takes a count that stops moving for a hang.
    frames::ProgressNotes notes(STDOUT_FILENO, &engine::WorkDone);
    automation::Server server;
    server.progress = [&notes](uint32_t done, uint32_t total) { notes.progress(done, total); };
    for (;;) {
        std::string payload;
        const frames::Read read = frames::ReadFrame(STDIN_FILENO, payload);
        if (read == frames::Read::Ended) {
            return 0;
        }
        if (read == frames::Read::TooLong) {
            // The stream cannot be followed any further.
            notes.answer(
                automation::EncodeAnswer(automation::kMalformed, {}, "The request is too long."));
            return 2;
        }
        bool quit = false;
        notes.begin();
        if (!notes.answer(server.serve(payload, quit))) {
            return 0;
        }
        if (quit) {
            return 0;
        }
    }
}
