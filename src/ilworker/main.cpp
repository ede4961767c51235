// The image-library worker: makes the DevIL calls Jopalite asks for, one
// request at a time, so that a library that crashes, exits or hangs on a bad
// document costs one call and never the window.
//
//   jopalite-il-worker [LIBRARY]      (default libIL.so.1)
//
// A JPEG is written under the temporary name it is given and renamed onto
// its target only when DevIL reports the save complete and left no error.
#include "Protocol.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/prctl.h>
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
};

constexpr int kSpinPolls = 200;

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
          Bind(library, library.getError, "ilGetError"))) {
        library.handle = nullptr;
    }
    return library;
}

// Requests come in quick runs (one file is five calls), so the worker looks
// for the next one for a moment before it sleeps: a sleeping process takes
// far longer to wake than the call itself takes.
bool WaitForInput() {
    for (int spin = 0; spin < kSpinPolls; ++spin) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 0) != 0) {
            return true;
        }
    }
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    return ::poll(&ready, 1, -1) >= 0;
}

bool ReadAll(void* buffer, size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        if (!WaitForInput()) {
            return false;
        }
        const ssize_t got = ::read(STDIN_FILENO, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(const void* buffer, size_t size) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
        if (put <= 0) {
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

uint32_t Read32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

void Put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

bool Answer(bool done, uint32_t value, const std::string& message) {
    std::string payload;
    payload.push_back(done ? 1 : 0);
    Put32(payload, value);
    payload += message;
    std::string frame;
    Put32(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    return WriteAll(frame.data(), frame.size());
}

// DevIL's errors left after a call, as text; empty when there were none.
std::string DrainErrors(Library& library) {
    std::string errors;
    for (int i = 0; i < 32; ++i) {
        const ILenum error = library.getError();
        if (error == 0) {
            break;
        }
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", error);
        errors += errors.empty() ? "image library error " : ", ";
        errors += code;
    }
    return errors;
}

bool Save(Library& library, const std::string& target, const std::string& temporary,
          std::string& message) {
    if (temporary.size() >= sizeof g_temporary) {
        message = "path too long";
        return false;
    }
    DrainErrors(library);
    ::unlink(temporary.c_str());
    std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
    const bool saved = library.saveImage(temporary.c_str()) != 0;
    message = DrainErrors(library);
    // A save that reports success but left an error (a full disk) has failed.
    if (saved && message.empty() && ::rename(temporary.c_str(), target.c_str()) == 0) {
        g_temporary[0] = '\0';
        return true;
    }
    if (saved && message.empty()) {
        message = std::string("cannot rename onto the target: ") + std::strerror(errno);
    }
    RemoveTemporary();
    return false;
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
    Library library = Load(argc > 1 ? argv[1] : "libIL.so.1");

    for (;;) {
        unsigned char header[4];
        if (!ReadAll(header, sizeof header)) {
            return 0;
        }
        const uint32_t length = Read32(header);
        if (length < 5 || length > ilworker::kMaxFrame) {
            return 2;
        }
        std::string request(length, '\0');
        if (!ReadAll(request.data(), length)) {
            return 0;
        }
        const auto op = static_cast<ilworker::Op>(request[0]);
        const uint32_t argument =
            Read32(reinterpret_cast<const unsigned char*>(request.data() + 1));
        const std::string text = request.substr(5);
        if (library.handle == nullptr) {
            if (!Answer(false, 0, library.failure)) {
                return 0;
            }
            continue;
        }
        bool answered = false;
        switch (op) {
            case ilworker::Op::Init:
                library.init();
                answered = Answer(true, 0, {});
                break;
            case ilworker::Op::GenImage: {
                ILuint name = 0;
                library.genImages(1, &name);
                answered = Answer(true, name, {});
                break;
            }
            case ilworker::Op::BindImage:
                library.bindImage(argument);
                answered = Answer(true, 0, {});
                break;
            case ilworker::Op::LoadImage: {
                DrainErrors(library);
                const bool loaded = library.loadImage(text.c_str()) != 0;
                answered = Answer(true, loaded ? 1 : 0, DrainErrors(library));
                break;
            }
            case ilworker::Op::SaveImage: {
                const size_t split = text.find('\0');
                std::string message;
                const bool saved =
                    split != std::string::npos &&
                    Save(library, text.substr(0, split), text.substr(split + 1), message);
                answered = Answer(true, saved ? 1 : 0, message);
                break;
            }
            case ilworker::Op::DeleteImage: {
                const ILuint name = argument;
                library.deleteImages(1, &name);
                answered = Answer(true, 0, {});
                break;
            }
            default:
                answered = Answer(false, 0, "unknown request");
                break;
        }
        if (!answered) {
            return 0;
        }
    }
}
