// How a helper program that runs out of memory says so with its last breath:
// the program runs its helpers under a memory limit, and a helper that cannot
// answer a call for want of memory (the allocation failed where nothing could
// catch it) ends with this exit code, which the program reports as "Out of
// memory" for the call. Header-only and without Qt.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <exception>
#include <new>

namespace frames {

constexpr int kExitOutOfMemory = 86;

// An exception nobody caught ends the helper: an allocation that failed ends
// it with kExitOutOfMemory, anything else aborts as usual.
inline void EndOutOfMemoryWithItsExitCode() {
    std::set_terminate([] {
        if (const std::exception_ptr failure = std::current_exception()) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::bad_alloc&) {
                ::_exit(kExitOutOfMemory);
            } catch (...) {
            }
        }
        std::abort();
    });
}

}  // namespace frames
