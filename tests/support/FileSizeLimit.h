// A full disk on demand: while it lives, this process and the processes it
// starts may write files of at most the given size, and a write past it fails
// (SIGXFSZ is ignored) instead of ending the process. No root needed.
#pragma once

#include <sys/resource.h>
#include <csignal>

namespace jopalite::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previousSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &before_) == 0;
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the system refused the limit.
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    void (*previousSignal_)(int);
    bool ok_ = false;
};

}  // namespace jopalite::testing
