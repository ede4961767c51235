// The image-library worker: makes the DevIL calls Jopalite asks for, one
// request at a time, so that a library that crashes, exits or hangs on a bad
// document costs one call and never the window.
//
//   jopalite-il-worker [LIBRARY]      (default libIL.so.1)
//
// A JPEG is written under the temporary name it is given, into a stream the
// worker owns, and renamed onto its target only when DevIL reports the save
// complete, left no error, and every byte reached the file. A call that
// runs out of memory is answered as such, and the worker then ends.
#include "Engine.h"
#include "FrameStream.h"
#include "OutOfMemory.h"
#include "ProgressNotes.h"
#include "Protocol.h"
#include "TemporaryFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ILuint = unsigned int;
using ILenum = unsigned int;
using ILboolean = unsigned char;
using ILsizei = int;
using ILint = int;
using ILubyte = unsigned char;
using ILHANDLE = void*;

constexpr ILenum kIlJpg = 0x0425;
constexpr ILenum kIlOutOfMemory = 0x0502;

// The output stream callbacks DevIL writes through (ilSetWrite).
using OpenWrite = ILHANDLE (*)(const char*);
using CloseWrite = void (*)(ILHANDLE);
using PutByte = ILint (*)(ILubyte, ILHANDLE);
using SeekWrite = ILint (*)(ILHANDLE, ILint, ILint);
using TellWrite = ILint (*)(ILHANDLE);
using WriteBlock = ILint (*)(const void*, ILuint, ILuint, ILHANDLE);

struct Library {
    void* handle = nullptr;
    std::string failure;
    void (*init)() = nullptr;
    void (*genImages)(ILsizei, ILuint*) = nullptr;
    void (*bindImage)(ILuint) = nullptr;
    ILboolean (*loadImage)(const char*) = nullptr;
    ILboolean (*saveImage)(const char*) = nullptr;
    void (*deleteImages)(ILsizei, const ILuint*) = nullptr;
    ILenum (*getError)() = nullptr;
    ILuint (*saveToStream)(ILenum, ILHANDLE) = nullptr;
    void (*setWrite)(OpenWrite, CloseWrite, PutByte, SeekWrite, TellWrite, WriteBlock) = nullptr;
};

// The temporary file being written, removed if the worker ends before the rename.
char g_temporary[4096];

void RemoveTemporary() {
    if (g_temporary[0] != '\0') {
        ::unlink(g_temporary);
        g_temporary[0] = '\0';
    }
}

extern "C" void OnTerminate(int) {
    RemoveTemporary();
    ::_exit(128 + SIGTERM);
}

// Names the temporary file to remove on the way out; the name is never seen
// half-written by the signal handler.
void SetTemporary(const std::string& path) {
    sigset_t terminate;
    sigset_t previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &terminate, &previous);
    std::memcpy(g_temporary, path.c_str(), path.size() + 1);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The stream DevIL writes the JPEG into. DevIL does not look at the result of
// its last write, so a full disk that strikes there would pass for success:
// every write is checked here instead, and remembered.
struct Sink {
    FILE* file = nullptr;
    bool failed = false;
};

Sink* AsSink(ILHANDLE handle) {
    return static_cast<Sink*>(handle);
}

ILHANDLE SinkOpen(const char* name) {
    FILE* file = std::fopen(name, "wbe");
    return file != nullptr ? new Sink{file, false} : nullptr;
}

void SinkClose(ILHANDLE handle) {
    if (handle != nullptr) {
        std::fclose(AsSink(handle)->file);
        delete AsSink(handle);
    }
}

ILint SinkPut(ILubyte byte, ILHANDLE handle) {
    Sink* sink = AsSink(handle);
    const int put = std::fputc(byte, sink->file);
    sink->failed = sink->failed || put == EOF;
    return put;
}

ILint SinkSeek(ILHANDLE handle, ILint offset, ILint origin) {
    // DevIL's origins are those of stdio: set 0, current 1, end 2.
    Sink* sink = AsSink(handle);
    const int result = std::fseek(sink->file, offset, origin);
    sink->failed = sink->failed || result != 0;
    return result;
}

ILint SinkTell(ILHANDLE handle) {
    return static_cast<ILint>(std::ftell(AsSink(handle)->file));
}

ILint SinkWrite(const void* buffer, ILuint size, ILuint count, ILHANDLE handle) {
    Sink* sink = AsSink(handle);
    const size_t written = std::fwrite(buffer, size, count, sink->file);
    sink->failed = sink->failed || written != count;
    return static_cast<ILint>(written);
}

template <typename Function>
bool Bind(Library& library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(::dlsym(library.handle, name));
    if (function == nullptr) {
        library.failure = std::string("the image library has no ") + name;
        return false;
    }
    return true;
}

Library Load(const char* name) {
    Library library;
    library.handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* error = ::dlerror();
        library.failure = error != nullptr ? error : "the image library cannot be loaded";
        return library;
    }
    if (!(Bind(library, library.init, "ilInit") &&
          Bind(library, library.genImages, "ilGenImages") &&
          Bind(library, library.bindImage, "ilBindImage") &&
          Bind(library, library.loadImage, "ilLoadImage") &&
          Bind(library, library.saveImage, "ilSaveImage") &&
          Bind(library, library.deleteImages, "ilDeleteImages") &&
          Bind(library, library.getError, "ilGetError") &&
          Bind(library, library.saveToStream, "ilSaveF") &&
          Bind(library, library.setWrite, "ilSetWrite"))) {
        library.handle = nullptr;
    }
    return library;
}

// Set when the library said it ran out of memory during the current call.
bool g_outOfMemory = false;

// DevIL's errors left after a call, as text; empty when there were none.
std::string DrainErrors(Library& library) {
    std::string errors;
    for (int i = 0; i < 32; ++i) {
        const ILenum error = library.getError();
        if (error == 0) {
            break;
        }
        g_outOfMemory = g_outOfMemory || error == kIlOutOfMemory;
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", error);
        errors += errors.empty() ? "image library error " : ", ";
        errors += code;
    }
    return errors;
}

// Only a regular file is a document: a FIFO or a device would hold the
// library in its read for as long as nobody writes to it.
bool IsRegularFile(const std::string& source, std::string& message) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        message = std::string("cannot open the source: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        message = "the source is not a regular file";
    }
    return regular;
}

// Loads the source into the bound image. A Photoshop document that says it
// was saved without its composite image is refused before DevIL sees it:
// DevIL would read it as a blank picture.
bool Load(Library& library, const std::string& source, std::string& message, bool& refused) {
    if (source.find('\0') != std::string::npos) {
        message = "the path holds a NUL character, which no file name can hold";
        refused = true;
        return false;
    }
    if (!IsRegularFile(source, message)) {
        return false;
    }
    if (engine::SavedWithoutComposite(source)) {
        message = engine::kNoCompositeMessage;
        refused = true;
        return false;
    }
    DrainErrors(library);
    const bool loaded = library.loadImage(source.c_str()) != 0;
    message = DrainErrors(library);
    return loaded;
}

// Writes the bound image as a JPEG into the temporary file; true only when
// DevIL says it is done, left no error, and every byte reached the file.
bool WriteJpeg(Library& library, const std::string& temporary, std::string& message) {
    const int fd = tempfile::CreateNamed(temporary);
    if (fd < 0) {
        message = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    Sink sink{::fdopen(fd, "wb"), false};
    if (sink.file == nullptr) {
        ::close(fd);
        message = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    DrainErrors(library);
    library.setWrite(SinkOpen, SinkClose, SinkPut, SinkSeek, SinkTell, SinkWrite);
    const bool saved = library.saveToStream(kIlJpg, &sink) != 0;
    message = DrainErrors(library);
    // On the disk before it is renamed into place, so that a power cut
    // cannot leave an empty target behind.
    const bool flushed = std::fflush(sink.file) == 0 && std::ferror(sink.file) == 0 &&
                         ::fsync(::fileno(sink.file)) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(sink.file) == 0;
    const int closeError = errno;
    if (!saved || !message.empty()) {
        if (message.empty()) {
            message = "the image library could not write the JPEG";
        }
        return false;
    }
    if (sink.failed || !flushed || !closed) {
        const int error = !flushed ? flushError : !closed ? closeError : EIO;
        message = std::string("the JPEG could not be written: ") +
                  std::strerror(error != 0 ? error : EIO);
        return false;
    }
    return true;
}

bool Save(Library& library, const std::string& target, const std::string& temporary,
          std::string& message) {
    if (temporary.size() >= sizeof g_temporary) {
        message = "path too long";
        return false;
    }
    ::unlink(temporary.c_str());
    SetTemporary(temporary);
    if (!WriteJpeg(library, temporary, message)) {
        RemoveTemporary();
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        message = std::string("cannot rename onto the target: ") + std::strerror(errno);
        RemoveTemporary();
        return false;
    }
    g_temporary[0] = '\0';
    tempfile::SyncFolderOf(target);
    return true;
}

// Makes the call a request asks for; its answer frame.
std::string Serve(Library& library, ilworker::Op op, uint32_t argument, const std::string& text) {
    switch (op) {
        case ilworker::Op::Init:
            library.init();
            return ilworker::EncodeAnswer(true, 0, {});
        case ilworker::Op::GenImage: {
            ILuint name = 0;
            library.genImages(1, &name);
            return ilworker::EncodeAnswer(true, name, {});
        }
        case ilworker::Op::BindImage:
            library.bindImage(argument);
            return ilworker::EncodeAnswer(true, 0, {});
        case ilworker::Op::LoadImage: {
            std::string message;
            bool refused = false;
            const bool loaded = Load(library, text, message, refused);
            return refused ? ilworker::EncodeRefusal(message)
                           : ilworker::EncodeAnswer(true, loaded ? 1 : 0, message);
        }
        case ilworker::Op::SaveImage: {
            // The target, a NUL, the temporary path: a NUL of either path's
            // own would split them elsewhere.
            const size_t split = text.find('\0');
            std::string message;
            const bool saved =
                split != std::string::npos && text.find('\0', split + 1) == std::string::npos &&
                Save(library, text.substr(0, split), text.substr(split + 1), message);
            return ilworker::EncodeAnswer(true, saved ? 1 : 0, message);
        }
        case ilworker::Op::DeleteImage: {
            const ILuint name = argument;
            library.deleteImages(1, &name);
            return ilworker::EncodeAnswer(true, 0, {});
        }
    }
    return ilworker::EncodeAnswer(false, 0, "unknown request");
}

}  // namespace

int main(int argc, char* argv[]) {
    // Ends with Jopalite, taking its temporary file with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(RemoveTemporary);
    if (::getppid() == 1) {
        return 1;
    }
    frames::EndOutOfMemoryWithItsExitCode();
    Library library = Load(argc > 1 ? argv[1] : "libIL.so.1");
    frames::ProgressNotes notes(STDOUT_FILENO);

    for (;;) {
        std::string payload;
        const frames::Read read = frames::ReadFrame(STDIN_FILENO, payload);
        if (read != frames::Read::Frame) {
            return read == frames::Read::Ended ? 0 : 2;
        }
        ilworker::Request request;
        if (!ilworker::DecodeRequest(payload, request)) {
            return 2;
        }
        if (library.handle == nullptr) {
            if (!notes.answer(ilworker::EncodeAnswer(false, 0, library.failure))) {
                return 0;
            }
            continue;
        }
        g_outOfMemory = false;
        notes.begin();
        std::string answer;
        try {
            answer = Serve(library, request.op, request.argument, std::string(request.text));
        } catch (const std::bad_alloc&) {
            g_outOfMemory = true;
        }
        if (g_outOfMemory) {
            // What the library holds after a failed allocation is not to be
            // trusted: the next call starts a fresh worker.
            notes.answer(ilworker::EncodeOutOfMemory());
            return frames::kExitOutOfMemory;
        }
        if (!notes.answer(answer)) {
            return 0;
        }
    }
}
