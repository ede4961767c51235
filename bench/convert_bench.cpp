// jopalite-convert's figures: how well it uses the machine (CPU time over
// wall time at -j 1 and -j N), what it costs beyond the engine's own work
// (next to the engine converting the same documents in one process, and per
// file over a thousand 1x1 documents), the memory of a whole run and of the
// parent per source, and its folder scan next to find(1).
//
// Needs time(1) (/usr/bin/time) for the parent's peak memory.
//
//   convert_bench [--work DIR] [--corpus DIR] [--jobs N] [--runs N] [--sources N]
//                 [--skip-12mp] [--skip-corpus] [--skip-tiny] [--skip-scan]
#include "BenchFigures.h"
#include "Engine.h"
#include "PsdWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Cpu(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of a process's resident memory (VmHWM), in bytes; 0
// when it cannot be read.
long long HighWater(long pid) {
    return std::max<long long>(0, bench::PeakKb(pid)) * 1024;
}

// Resident bytes of pid and of its children, summed; the largest
// high-water mark among them goes to largest.
long long TreeResident(pid_t root, long long& largest, long long& rootHighWater) {
    long long total = 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &parent) != 2) {
            continue;
        }
        if (pid != root && parent != root) {
            continue;
        }
        std::ifstream statm("/proc/" + std::string(entry->d_name) + "/statm");
        long long size = 0;
        long long resident = 0;
        statm >> size >> resident;
        total += resident * page;
        const long long high = HighWater(pid);
        largest = std::max(largest, high);
        if (pid == root) {
            rootHighWater = std::max(rootHighWater, high);
        }
    }
    ::closedir(proc);
    return total;
}

struct Outcome {
    int status = -1;
    double wall = 0;
    double cpu = 0;
    // Sampled every 20 ms (wait4's maxrss would count this program's own
    // memory, which the child has until it executes the program):
    long long largestBytes = 0;   // the largest high-water mark of one process
    long long rootBytes = 0;      // the program's own high-water mark
    long long treePeakBytes = 0;  // the whole run's resident memory at its peak
};

// Runs the program with its output going to /dev/null (stdin from input).
Outcome RunProgram(const std::vector<std::string>& arguments, bool sample) {
    const std::string input = "/dev/null";
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Outcome outcome;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        return outcome;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::atomic<bool> running{true};
    std::thread sampler;
    if (sample) {
        sampler = std::thread([&] {
            while (running) {
                outcome.treePeakBytes =
                    std::max(outcome.treePeakBytes,
                             TreeResident(pid, outcome.largestBytes, outcome.rootBytes));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    outcome.wall = Seconds(Clock::now() - start);
    running = false;
    if (sampler.joinable()) {
        sampler.join();
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.cpu = Cpu(usage);
    return outcome;
}

// The engine alone converting each document in this process, as engine_speed
// times it: the sum of the per-file times.
double EngineSum(const QStringList& files, const QString& out) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    double sum = 0;
    engine::JpegOptions options;
    options.quality = 85;
    options.subsample = false;
    options.embedSrgbProfile = true;
    int n = 0;
    for (const QString& file : files) {
        const auto start = Clock::now();
        try {
            auto document = engine::OpenDocument(QFile::encodeName(file).toStdString());
            engine::WriteJpeg(
                *document,
                QFile::encodeName(out + QStringLiteral("/%1.jpg").arg(n++)).toStdString(), options);
        } catch (...) {
        }
        sum += Seconds(Clock::now() - start);
    }
    return sum;
}

QStringList Documents(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, {"*.psd", "*.psb", "*.PSD", "*.PSB"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    files.sort();
    return files;
}

// A photo-like 12-megapixel document: smooth light with fine grain.
void WritePhoto(const QString& path, int seed) {
    psd::Document document;
    document.width = 4000;
    document.height = 3000;
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int c = 0; c < 3; ++c) {
        QByteArray plane(qsizetype(document.width) * document.height, '\0');
        for (int y = 0; y < document.height; ++y) {
            for (int x = 0; x < document.width; ++x) {
                state = state * 1664525u + 1013904223u;
                const int base = (x * (c + 1) / 32 + y * (3 - c) / 24 + seed * 17) % 256;
                const int grain = int(state >> 28) - 8;
                plane[qsizetype(y) * document.width + x] = char(std::clamp(base + grain, 0, 255));
            }
        }
        document.planes.push_back(plane);
    }
    document.compression = psd::Compression::Raw;
    psd::WriteFile(document, path);
}

std::string Program() {
    return (QCoreApplication::applicationDirPath() + "/../bin/jopalite-convert").toStdString();
}

// -j 1 and -j N in turn, runs times each, so that a drift in the machine's
// speed touches both alike; the figures are medians, the ratios medians of
// the pairs' ratios. One more run of each, sampled, gives the memory.
void CompareJobs(const char* title, const QString& sources, const QString& work, int jobs,
                 int runs) {
    const QStringList files = Documents(sources);
    std::printf("\n== %s: %lld documents, medians of %d runs ==\n", title,
                static_cast<long long>(files.size()), runs);
    QDir(work + "/engine").removeRecursively();
    QDir().mkpath(work + "/engine");
    EngineSum(files, work + "/engine");  // warms the page cache
    std::vector<double> engineSums;
    for (int r = 0; r < runs; ++r) {
        engineSums.push_back(EngineSum(files, work + "/engine"));
    }
    const double engine = bench::Median(engineSums);
    std::printf("engine in one process, sum of per-file times: %.2f s\n", engine);
    auto convert = [&](int j, bool sample) {
        QDir(work + "/out").removeRecursively();
        return RunProgram({Program(), sources.toStdString(), "-o", (work + "/out").toStdString(),
                           "--keep-tree", "-j", std::to_string(j)},
                          sample);
    };
    std::vector<double> wall[2], cpu[2], cpuRatio, wallToEngine;
    int status[2] = {};
    for (int r = 0; r < runs; ++r) {
        Outcome pair[2];
        for (int k = 0; k < 2; ++k) {
            pair[k] = convert(k == 0 ? 1 : jobs, false);
            wall[k].push_back(pair[k].wall);
            cpu[k].push_back(pair[k].cpu);
            status[k] = pair[k].status;
        }
        cpuRatio.push_back(pair[1].cpu / pair[0].cpu);
        wallToEngine.push_back(pair[0].wall / engine);
    }
    for (int k = 0; k < 2; ++k) {
        const int j = k == 0 ? 1 : jobs;
        const Outcome sampled = convert(j, true);
        const double w = bench::Median(wall[k]);
        const double c = bench::Median(cpu[k]);
        std::printf(
            "-j %d: exit %d, wall %.2f s, CPU %.2f s, CPU/wall %.2f, "
            "largest process %.1f MB, whole run's peak %.1f MB\n",
            j, status[k], w, c, c / w, double(sampled.largestBytes) / 1048576,
            double(sampled.treePeakBytes) / 1048576);
        if (k == 0) {
            std::printf("   -j 1 wall / engine sum: %.3f (goal <= 1.1)\n",
                        bench::Median(wallToEngine));
        } else {
            std::printf(
                "   -j %d CPU / -j 1 CPU: %.3f (goal <= 1.15), CPU/wall %.2f (goal >= "
                "1.8), memory goal: peak <= %d x %.1f + 50 MB = %.1f MB\n",
                j, bench::Median(cpuRatio), c / w, j, double(sampled.largestBytes) / 1048576,
                j * double(sampled.largestBytes) / 1048576 + 50);
        }
    }
}

void MakeTree(const QString& root, int folders, int perFolder) {
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/d%1/e%2").arg(f / 100).arg(f % 100);
        QDir().mkpath(folder);
        for (int i = 0; i < perFolder; ++i) {
            QFile(folder + QStringLiteral("/document-number-%1.psd").arg(i))
                .open(QIODevice::WriteOnly);
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QString workRoot;
    QString corpus = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus");
    int jobs = 2;
    int runs = 5;
    int sources = 100000;
    bool photos = true;
    bool useCorpus = true;
    bool tiny = true;
    bool scan = true;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == "--work" && i + 1 < argc) {
            workRoot = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--corpus" && i + 1 < argc) {
            corpus = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sources" && i + 1 < argc) {
            sources = std::max(1000, std::atoi(argv[++i]));
        } else if (a == "--skip-12mp") {
            photos = false;
        } else if (a == "--skip-corpus") {
            useCorpus = false;
        } else if (a == "--skip-tiny") {
            tiny = false;
        } else if (a == "--skip-scan") {
            scan = false;
        } else {
            std::fprintf(stderr,
                         "usage: convert_bench [--work DIR] [--corpus DIR] [--jobs N] [--runs N] "
                         "[--sources N] [--skip-12mp] [--skip-corpus] [--skip-tiny] "
                         "[--skip-scan]\n");
            return 2;
        }
    }
    QTemporaryDir temporary(workRoot.isEmpty() ? QDir::tempPath() + "/convert_bench-XXXXXX"
                                               : workRoot + "/convert_bench-XXXXXX");
    const QString work = temporary.path();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("jopalite-convert: %s\n", Program().c_str());

    if (photos) {
        QDir().mkpath(work + "/photos");
        for (int i = 0; i < 12; ++i) {
            WritePhoto(work + QStringLiteral("/photos/photo%1.psd").arg(i, 2, 10, QChar('0')), i);
        }
        CompareJobs("twelve photo-like 12-megapixel documents", work + "/photos", work, jobs, runs);
        QDir(work + "/photos").removeRecursively();
    }
    if (useCorpus && QFileInfo(corpus).isDir()) {
        CompareJobs("the corpus", corpus, work, jobs, runs);
    }
    if (tiny) {
        std::printf("\n== 1,000 copies of a 1x1 document ==\n");
        psd::Document document;
        document.width = 1;
        document.height = 1;
        psd::PaintTestPicture(document);
        const QByteArray bytes = psd::Encode(document);
        QDir().mkpath(work + "/tiny");
        for (int i = 0; i < 1000; ++i) {
            QFile file(work + QStringLiteral("/tiny/t%1.psd").arg(i, 4, 10, QChar('0')));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        const QStringList files = Documents(work + "/tiny");
        QDir().mkpath(work + "/engine");
        EngineSum(files, work + "/engine");
        const double engine = EngineSum(files, work + "/engine");
        for (const int j : {1, jobs}) {
            QDir(work + "/out").removeRecursively();
            const Outcome run = RunProgram({Program(), (work + "/tiny").toStdString(), "-o",
                                            (work + "/out").toStdString(), "-j", std::to_string(j)},
                                           false);
            std::printf(
                "-j %d: exit %d, wall %.3f s, CPU %.3f s; engine alone %.3f s; "
                "fixed cost per file %.3f ms wall (goal <= 0.3 ms at -j 1)\n",
                j, run.status, run.wall, run.cpu, engine, (run.wall - engine) * 1000.0 / 1000.0);
        }
    }
    if (scan) {
        const int folders = 10000;
        const int perFolder = std::max(1, sources / folders);
        std::printf("\n== %d files in %d folders, --dry-run ==\n", folders * perFolder, folders);
        MakeTree(work + "/tree", folders, perFolder);
        MakeTree(work + "/small", 100, 10);
        const std::string tree = (work + "/tree").toStdString();
        const std::string out = (work + "/dry").toStdString();
        RunProgram({"/usr/bin/find", tree, "-name", "*.psd"}, false);
        RunProgram({Program(), tree, "-o", out, "--dry-run", "--keep-tree"}, false);
        double bestFind = 1e9;
        double bestDry = 1e9;
        for (int i = 0; i < 3; ++i) {
            bestFind = std::min(bestFind,
                                RunProgram({"/usr/bin/find", tree, "-name", "*.psd"}, false).wall);
            bestDry = std::min(
                bestDry,
                RunProgram({Program(), tree, "-o", out, "--dry-run", "--keep-tree"}, false).wall);
        }
        // The parent's peak by time(1), which forks the program from a small
        // process of its own: the peak a child reports counts the memory of
        // the process that executed it, this one's too.
        const std::string record = (work + "/maxrss").toStdString();
        auto peakKb = [&](const std::string& folder) {
            RunProgram({"/usr/bin/time", "-f", "%M", "-o", record, Program(), folder, "-o", out,
                        "--dry-run", "--keep-tree"},
                       false);
            std::ifstream in(record);
            long long kb = 0;
            in >> kb;
            return kb;
        };
        const long long large = peakKb(tree);
        const long long small = peakKb((work + "/small").toStdString());
        std::printf("find: %.3f s; jopalite-convert --dry-run: %.3f s; ratio %.2f (goal <= 2)\n",
                    bestFind, bestDry, bestDry / bestFind);
        std::printf(
            "parent's peak memory: %.1f MB for %d sources, %.1f MB for 1,000: "
            "%.0f bytes per source (goal <= about 300)\n",
            double(large) / 1024, folders * perFolder, double(small) / 1024,
            double(large - small) * 1024.0 / double(folders * perFolder - 1000));
    }
    return 0;
}
