// A document's file, opened once for reading. Opening never waits: only a
// regular file is taken (a FIFO would hold the reader until someone writes
// to it, and a folder or a device is no document). Reads go to offsets, so
// that the rows of several channels can be read side by side, and the
// pixels come from the very file the header was read from, whatever the
// path names by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

class DocumentFile {
public:
    // Throws FormatError when the path names no regular file or cannot be opened.
    explicit DocumentFile(const std::string& path);
    ~DocumentFile();
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    // The file's size when it was opened.
    uint64_t size() const { return size_; }

    // Reads size bytes at offset. False when the file ends first (it has
    // been cut since it was opened); throws FormatError when it cannot be read.
    // Small reads come from a window of the file read ahead on each thread,
    // so that a walk over tens of thousands of layer records and channels
    // is not a system call for every field.
    bool read(uint64_t offset, uint8_t* into, size_t size) const;

private:
    bool readFromFile(uint64_t offset, uint8_t* into, size_t size) const;

    int descriptor_ = -1;
    uint64_t size_ = 0;
    uint64_t serial_;  // tells this file's window from another's, whatever its address
};

}  // namespace engine
