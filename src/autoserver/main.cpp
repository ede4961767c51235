// The automation server: serves the automation client's requests, one frame
// at a time on its standard input, each answer a frame on its standard
// output, until it is told to quit or its input ends.
//
//   jopalite-automation-server
#include "Server.h"

#include <sys/prctl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

namespace {

bool ReadAll(char* into, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, into, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(const char* from, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, from, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        from += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

int main() {
    // Ends with the program that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    if (::getppid() == 1) {
        return 1;
    }
    automation::Server server;
    for (;;) {
        char header[frames::kLengthBytes];
        if (!ReadAll(header, sizeof header)) {
            return 0;
        }
        uint32_t length = 0;
        frames::Reader(std::string_view(header, sizeof header)).word(length);
        if (length > frames::kMaxPayload) {
            // The stream cannot be followed any further.
            const std::string answer =
                automation::EncodeAnswer(automation::kMalformed, {}, "The request is too long.");
            WriteAll(answer.data(), answer.size());
            return 2;
        }
        std::string payload(length, '\0');
        if (!ReadAll(payload.data(), length)) {
            return 0;
        }
        bool quit = false;
        const std::string answer = server.serve(payload, quit);
        if (!answer.empty() && !WriteAll(answer.data(), answer.size())) {
            return 0;
        }
        if (quit) {
            return 0;
        }
    }
}
