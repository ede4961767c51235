/*
 * Opens a path once without blocking, rejects anything but a regular file and keeps its size from
 * that moment. read() checks every request against that size, sends reads over 1 KB straight to
 * pread, and serves smaller ones from a 16 KB window kept per thread and refilled at the requested
 * offset. A serial drawn from a global counter marks which file a window holds, so a window never
 * serves bytes from another file.
 */
#include "DocumentFile.h"

#include "PsdDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace engine {

namespace {

// Reads at most this long go through the thread's window, which holds this much.
constexpr size_t kSmallRead = 1024;
constexpr size_t kWindow = 16 * 1024;

// A serial of 0 marks the window empty; files draw serials from 1 up, so it matches none.
struct Window {
    uint64_t serial = 0;  // 0: empty
    uint64_t from = 0;
    size_t size = 0;
    uint8_t bytes[kWindow];
};

std::atomic<uint64_t> gSerials{0};

std::string NotAFile(mode_t mode) {
    const char* what = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a pipe (FIFO)"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "something else";
    return std::string("This is not a file but ") + what + ".";
}

}  // namespace

DocumentFile::DocumentFile(const std::string& path) : serial_(++gSerials) {
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; on a regular file the flag changes nothing.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw FormatError{"The file cannot be opened: " + std::string(std::strerror(errno))};
    }
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        const int error = errno;
        ::close(descriptor_);
        throw FormatError{"The file cannot be read: " + std::string(std::strerror(error))};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor_);
        throw FormatError{NotAFile(info.st_mode)};
    }
    size_ = static_cast<uint64_t>(info.st_size);
}

DocumentFile::~DocumentFile() {
    ::close(descriptor_);
}

bool DocumentFile::read(uint64_t offset, uint8_t* into, size_t size) const {
    // Written so nothing overflows: once offset is at most size_, size_ - offset cannot wrap,
    // whereas offset + size could.
    if (offset > size_ || size > size_ - offset) {
        return false;
    }
    if (size == 0) {
        return true;  // into may be null
    }
    if (size > kSmallRead) {
        return readFromFile(offset, into, size);
    }
    thread_local Window window;
    if (window.serial != serial_ || offset < window.from ||
        offset + size > window.from + window.size) {
        // Reads ahead as far as the file allows. For a 20000-byte file read at 10000, ahead is
        // min(16384, 10000) = 10000, which still covers the read, since the range was checked
        // above.
        const size_t ahead = size_t(std::min<uint64_t>(kWindow, size_ - offset));
        // Cleared before refilling, so a throw from readFromFile leaves the window empty instead
        // of marked with half-written bytes.
        window.serial = 0;
        if (!readFromFile(offset, window.bytes, ahead)) {
            // Cut since it was opened: what is still there may hold this read.
            return readFromFile(offset, into, size);
        }
        window.serial = serial_;
        window.from = offset;
        window.size = ahead;
    }
    std::memcpy(into, window.bytes + (offset - window.from), size);
    return true;
}

// pread may return fewer bytes than asked, so this loops. EINTR retries, other errors throw, and 0
// means the file ended first.
bool DocumentFile::readFromFile(uint64_t offset, uint8_t* into, size_t size) const {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(descriptor_, into + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw FormatError{"The file cannot be read: " + std::string(std::strerror(errno))};
        }
        if (got == 0) {
            return false;
        }
        done += size_t(got);
    }
    return true;
}

}  // namespace engine
