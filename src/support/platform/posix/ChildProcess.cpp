// POSIX implementation of the child process: posix_spawn and two pipes.
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

extern char** environ;

namespace jopalite {

ChildProcess::~ChildProcess() {
    releaseProcessor();
    if (pid_ <= 0) {
        return;
    }
    // A worker ends by itself when its input closes.
    ::close(input_);
    input_ = -1;
    constexpr int kGraceMs = 2000;
    if (!collectWithin(kGraceMs)) {
        kill();
    }
}

bool ChildProcess::collectWithin(int graceMs) {
    for (int waited = 0;; waited += 5) {
        if (::waitpid(pid_t(pid_), nullptr, WNOHANG) == pid_t(pid_)) {
            pid_ = 0;
            closeDescriptors();
            return true;
        }
        if (waited >= graceMs) {
            return false;
        }
        ::usleep(5000);
    }
}

bool ChildProcess::start(const QString& program, const QStringList& arguments, QString& error) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> storage{path};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    // A child that has gone must not take the program with it when it is
    // written to: writes to it then fail instead. The child itself starts
    // with the default disposition.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of its own: a helper stopped in ours (by a debugger, or
    // a test) would be sent a hang-up the moment our group lost its last link
    // to a parent in the session, as a group with no shell to resume it; and
    // a Ctrl-C at a terminal is ours to pass on, not the helpers' to die of
    // halfway through a file.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    const int result =
        ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (result != 0) {
        error = QString::fromLocal8Bit(std::strerror(result));
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    pid_ = pid;
    input_ = toChild[1];
    output_ = fromChild[0];
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ChildProcess::limitMemory(quint64 bytes) {
    if (pid_ <= 0 || bytes == 0) {
        return bytes == 0;
    }
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return ::prlimit(pid_t(pid_), RLIMIT_AS, &limit, nullptr) == 0;
}

bool ChildProcess::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t put = ::write(input_, data, left);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        left -= size_t(put);
    }
    return true;
}

bool ChildProcess::waitReadable(int timeoutMs) {
    pollfd ready{output_, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) > 0;
}

bool ChildProcess::readAvailable(QByteArray& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, got);
            continue;
        }
        if (got == 0) {
            return false;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

void ChildProcess::holdProcessor() {
    if (pid_ <= 0 || !threadProcessors_.isEmpty()) {
        return;
    }
    const int processor = ::sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE) {
        return;
    }
    cpu_set_t own;
    if (::sched_getaffinity(0, sizeof own, &own) != 0 || CPU_COUNT(&own) < 2) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(processor), &one);
    if (processor != childProcessor_) {
        if (childProcessors_.isEmpty()) {
            childProcessors_ = QByteArray(reinterpret_cast<const char*>(&own), sizeof own);
        }
        if (::sched_setaffinity(pid_t(pid_), sizeof one, &one) != 0) {
            return;
        }
        childProcessor_ = processor;
    }
    if (::sched_setaffinity(0, sizeof one, &one) == 0) {
        threadProcessors_ = QByteArray(reinterpret_cast<const char*>(&own), sizeof own);
    }
}

void ChildProcess::releaseProcessor(bool alsoChild) {
    if (threadProcessors_.isEmpty()) {
        return;
    }
    const auto* own = reinterpret_cast<const cpu_set_t*>(threadProcessors_.constData());
    if (alsoChild && childProcessor_ >= 0 && pid_ > 0) {
        ::sched_setaffinity(pid_t(pid_), sizeof(cpu_set_t),
                            reinterpret_cast<const cpu_set_t*>(childProcessors_.constData()));
        // The child goes on where its work has warmed the caches; the calling
        // thread steps over to another processor instead of sharing this one.
        cpu_set_t others = *own;
        CPU_CLR(static_cast<size_t>(childProcessor_), &others);
        if (CPU_COUNT(&others) > 0) {
            ::sched_setaffinity(0, sizeof others, &others);
        }
        childProcessor_ = -1;
    }
    ::sched_setaffinity(0, sizeof(cpu_set_t), own);
    threadProcessors_.clear();
}

QString ChildProcess::finish() {
    // A child whose output ended is normally gone or going; one that closed
    // its output and runs on is ended after a moment.
    constexpr int kGraceMs = 1000;
    int status = 0;
    pid_t reaped = 0;
    for (int waited = 0; waited < kGraceMs; waited += 5) {
        reaped = ::waitpid(pid_t(pid_), &status, WNOHANG);
        if (reaped != 0 && !(reaped < 0 && errno == EINTR)) {
            break;
        }
        ::usleep(5000);
    }
    if (reaped == 0) {
        kill();
        return QStringLiteral("it closed its output without ending");
    }
    pid_ = 0;
    closeDescriptors();
    if (reaped < 0) {
        return QStringLiteral("it ended");
    }
    if (WIFSIGNALED(status)) {
        return QStringLiteral("it crashed (signal %1)").arg(WTERMSIG(status));
    }
    exitCode_ = WEXITSTATUS(status);
    return QStringLiteral("it exited with code %1").arg(exitCode_);
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_t(pid_), SIGKILL);
        pid_t reaped = 0;
        do {
            reaped = ::waitpid(pid_t(pid_), nullptr, 0);
        } while (reaped < 0 && errno == EINTR);
        pid_ = 0;
    }
    closeDescriptors();
}

void ChildProcess::terminate(int graceMs) {
    if (pid_ <= 0) {
        closeDescriptors();
        return;
    }
    // A stopped process runs its handler only once it is continued.
    ::kill(pid_t(pid_), SIGTERM);
    ::kill(pid_t(pid_), SIGCONT);
    if (!collectWithin(graceMs)) {
        kill();
    }
}

void ChildProcess::closeDescriptors() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

}  // namespace jopalite
