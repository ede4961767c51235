// Converts each hostile document (tools/hostile/make_hostile writes them)
// through the engine in a fresh process of its own, as a worker does, and
// prints how long it took, the most memory it held and whether it was
// converted or refused. The goal: every one within 2 s and 256 MB.
//
//   hostile_bench FOLDER
#include "Engine.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kGoalSeconds = 2.0;
constexpr double kGoalMegabytes = 256.0;
// A document still running after this is ended and counted as over.
constexpr int kGiveUpSeconds = 120;

std::vector<std::string> Documents(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".psd") == 0) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// In the child: converts, writes what became of it to `told`, exits 0
// converted, 1 refused, 2 anything else.
[[noreturn]] void Convert(const std::string& path, const std::string& target, int told) {
    std::string outcome;
    int code = 0;
    try {
        const auto document = engine::OpenDocument(path);
        engine::JpegOptions options;
        engine::WriteJpeg(*document, target, options);
        outcome = "converted";
    } catch (const engine::FormatError& error) {
        outcome = "refused: " + error.message;
        code = 1;
    } catch (const engine::WriteFailure& failure) {
        outcome = "write failed: " + failure.message;
        code = 2;
    } catch (const std::exception& error) {
        outcome = std::string("failed: ") + error.what();
        code = 2;
    }
    if (outcome.size() > 90) {
        size_t cut = 90;
        while (cut > 0 && (static_cast<unsigned char>(outcome[cut]) & 0xc0u) == 0x80u) {
            --cut;  // never inside a UTF-8 character
        }
        outcome = outcome.substr(0, cut) + "...";
    }
    if (::write(told, outcome.data(), outcome.size()) < 0) {
        code = 2;
    }
    ::unlink(target.c_str());
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_bench FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::string> names = Documents(folder);
    if (names.empty()) {
        std::fprintf(stderr, "no .psd documents in %s\n", folder.c_str());
        return 1;
    }
    char scratch[] = "/tmp/hostile-bench-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%-34s %8s %9s  %s\n", "document", "seconds", "peak MB", "outcome");
    int within = 0;
    for (const std::string& name : names) {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            std::perror("pipe");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            Convert(folder + "/" + name, std::string(scratch) + "/out.jpg", pipe[1]);
        }
        ::close(pipe[1]);
        int status = 0;
        rusage usage{};
        bool gaveUp = false;
        for (;;) {
            const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
            if (done == child) {
                break;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kGiveUpSeconds)) {
                ::kill(child, SIGKILL);
                ::wait4(child, &status, 0, &usage);
                gaveUp = true;
                break;
            }
            ::usleep(2000);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char told[128] = {};
        const ssize_t got = ::read(pipe[0], told, sizeof told - 1);
        ::close(pipe[0]);
        std::string outcome = got > 0 ? std::string(told, size_t(got)) : std::string();
        if (gaveUp) {
            outcome = "ended after " + std::to_string(kGiveUpSeconds) + " s";
        } else if (WIFSIGNALED(status)) {
            outcome = "died of signal " + std::to_string(WTERMSIG(status));
        }
        const double megabytes = double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
        const bool ok = !gaveUp && WIFEXITED(status) && WEXITSTATUS(status) < 2 &&
                        seconds <= kGoalSeconds && megabytes <= kGoalMegabytes;
        within += ok ? 1 : 0;
        std::printf("%-34s %8.2f %9.1f  %s%s\n", name.c_str(), seconds, megabytes,
                    ok ? "" : "[over the goal] ", outcome.c_str());
        std::fflush(stdout);
    }
    ::rmdir(scratch);
    std::printf("%d of %zu converted or refused within %.0f s and %.0f MB\n", within, names.size(),
                kGoalSeconds, kGoalMegabytes);
    return 0;
}
