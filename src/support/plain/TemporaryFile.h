// The one rule for the temporary files every writer of the project uses
// while a JPEG is written: a hidden name beside the target, beginning with
// ".jopalite-", unique per host and process, created with O_EXCL so that an
// existing file (or a link someone placed there) is never written through.
// Header-only and without Qt, for the helper programs.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <string>

namespace tempfile {

// The folder part of a path, with its trailing separator ("" for a bare name).
inline std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name for the sequence-th temporary file of this process beside target.
inline std::string NameBeside(const std::string& target, unsigned long sequence) {
    char host[64] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        host[0] = 'h';
        host[1] = '\0';
    }
    std::string safeHost;
    for (const char* c = host; *c != '\0'; ++c) {
        safeHost += *c == '/' ? '_' : *c;
    }
    return FolderOf(target) + ".jopalite-" + safeHost + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(sequence) + ".tmp";
}

// A sequence number no other temporary file of this process has had.
inline unsigned long NextSequence() {
    static std::atomic<unsigned long> next{0};
    return next++;
}

// Creates a fresh temporary file beside target, opened for writing; the
// descriptor, or -1 with errno set. path receives its name.
inline int CreateBeside(const std::string& target, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = NameBeside(target, NextSequence());
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes the folder holding path to the disk, so that a name just renamed
// into it survives a power cut. Best effort: the file is complete either way,
// and some file systems cannot sync a folder.
inline void SyncFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Creates the named temporary file handed over by another process.
inline int CreateNamed(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}

}  // namespace tempfile
