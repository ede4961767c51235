// Runs a piece of a test in a child process as an ordinary user: root may
// list, search and remove anything, so what permissions refuse can only be
// seen without its privileges.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <QByteArray>
#include <functional>
#include <optional>

namespace jopalite::testing {

// The user id the child takes when the test runs as root ("nobody").
inline constexpr uid_t kUnprivilegedId = 65534;

// The bytes the body answers in the child, or none when the child failed.
inline std::optional<QByteArray> RunUnprivileged(const std::function<QByteArray()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 &&
            (::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)) {
            ::_exit(2);
        }
        const QByteArray answer = body();
        const bool written =
            ::write(channel[1], answer.constData(), size_t(answer.size())) == answer.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, got);
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return answer;
}

}  // namespace jopalite::testing
