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
#include <cstring>
#include <string>

namespace {

// The temporary file a save is writing, removed if the server is ended
// before the save is done: its client, killed outright, cannot remove it.
char g_temporary[4096];

extern "C" void OnTerminate(int) {
    if (g_temporary[0] != '\0') {
        ::unlink(g_temporary);
    }
    ::_exit(128 + SIGTERM);
}

// The handler never sees the name half-written.
void SetTemporary(const std::string& path) {
    sigset_t terminate;
    sigset_t previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &terminate, &previous);
    if (path.size() < sizeof g_temporary) {
        std::memcpy(g_temporary, path.c_str(), path.size() + 1);
    } else {
        g_temporary[0] = '\0';
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

int main() {
    // Ends with the program that started it, taking its temporary file along.
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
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
    server.writing = SetTemporary;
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
