// A helper process whose converting thread a test froze with ptrace: a thread
// that reaps it, since the tracer hears of its end first and its parent only
// once it is collected here. One not ended within a minute is killed, which
// the test then shows.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace jopalite::testing {

inline std::thread ReapTraced(pid_t id) {
    return std::thread([id] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(id, &status, __WALL | WNOHANG);
            if (got < 0 || (got == id && (WIFEXITED(status) || WIFSIGNALED(status)))) {
                return;
            }
            if (std::chrono::steady_clock::now() > until) {
                ::kill(id, SIGKILL);
            }
            ::usleep(10000);
        }
    });
}

}  // namespace jopalite::testing
