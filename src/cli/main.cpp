// jopalite-convert: converts Photoshop documents to JPEG with Jopalite's
// engine, on every core, without a window. The sources are gathered and
// given their targets first, then the workers convert them; standard error
// tells the progress, standard output carries only the --json objects.
//
//   jopalite-convert [options] SOURCE... -o DIR
//
// Exit status: 0 all converted or skipped (or none found), 1 some failed or
// the run stopped on a full disk or a failed write to standard output, 2 bad
// arguments, an unusable output folder or no sources named, 130 (143 for
// SIGTERM) interrupted.
#include "ByteNames.h"
#include "Options.h"
#include "Plan.h"
#include "Report.h"
#include "WorkerLink.h"
#include "Workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

using namespace jopalite::cli;

constexpr int kBadUse = 2;
int g_stopWrite = -1;

// Hands the signal's number to the run's loop, which stops at its next turn.
void Stop(int signal) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t put = ::write(g_stopWrite, &signal, sizeof signal);
    errno = saved;
}

// The signal that arrived, or 0; the signal stays told for the run's loop.
int Stopped(int stopRead) {
    static int arrived = 0;
    if (arrived == 0) {
        int signal = 0;
        if (::read(stopRead, &signal, sizeof signal) == ssize_t(sizeof signal)) {
            arrived = signal;
            Stop(signal);
        }
    }
    return arrived;
}

// 130 for an interrupt or a hang-up, 143 for SIGTERM.
int ExitStatus(int signal) {
    return signal == SIGTERM ? 128 + SIGTERM : 128 + SIGINT;
}

int BadUse(const QString& message) {
    std::fprintf(stderr, "jopalite-convert: %s\n", qPrintable(message));
    return kBadUse;
}

// The output folder must be a folder, or be made as one (not in a dry run).
bool OutputFolderUsable(const Options& options, QString& problem) {
    const std::string path = ToBytes(options.output);
    const QString shown = Readable(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            problem = QStringLiteral("The output folder %1 is not a folder.").arg(shown);
            return false;
        }
        if (!options.dryRun && ::access(path.c_str(), W_OK | X_OK) != 0) {
            problem = QStringLiteral("The output folder %1 cannot be written to.").arg(shown);
            return false;
        }
        return true;
    }
    if (!options.dryRun && !MakeFolders(path)) {
        problem = QStringLiteral("The output folder %1 cannot be made.").arg(shown);
        return false;
    }
    return true;
}

// The arguments as given, each byte kept (see ByteNames.h).
QStringList Arguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(FromBytes(argv[i]));
    }
    return arguments;
}

size_t Found(const Items& items) {
    return size_t(std::count_if(items.begin(), items.end(), [](const Item& item) {
        return item.why != Item::Why::Unreadable;
    }));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jopalite-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(JOPALITE_VERSION));

    Options options;
    QString text;
    switch (ParseArguments(Arguments(argc, argv), options, text)) {
        case Parsed::Help:
        case Parsed::Version: {
            const QByteArray bytes = text.toUtf8();
            const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) ==
                                     size_t(bytes.size()) &&
                                 std::fflush(stdout) == 0;
            if (!written) {
                std::fprintf(stderr, "jopalite-convert: write error: %s\n", std::strerror(errno));
            }
            return written ? 0 : 1;
        }
        case Parsed::Bad:
            return BadUse(text);
        case Parsed::Run:
            break;
    }
    if (!OutputFolderUsable(options, text)) {
        return BadUse(text);
    }

    // From here on a signal stops the run at its next turn, so that nothing
    // this program creates (a probe, a temporary JPEG) is left behind.
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return BadUse(QStringLiteral("cannot make a pipe"));
    }
    g_stopWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    // A reader of standard output that has gone (| head -1) is a write error
    // like any other, told and ending the run, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    Items items = GatherSources(options);
    if (!Stopped(stopPipe[0])) {
        AssignTargets(items, options, !options.dryRun);
    }
    const size_t found = Found(items);
    if (const int signal = Stopped(stopPipe[0])) {
        Report(options, items.size(), 0, found).summary(signal);
        return ExitStatus(signal);
    }
    if (options.dryRun) {
        size_t counts[3] = {};
        size_t listed = 0;
        for (const Item& item : items) {
            // A long listing stops when told to; a look every thousand lines.
            if (++listed % 1024 == 0 && Stopped(stopPipe[0]) != 0) {
                Report::FlushOutput();
                return ExitStatus(Stopped(stopPipe[0]));
            }
            Report::planned(item, PlanMessage(items, item, options), options.json);
            if (Report::OutputFailed()) {
                return 1;
            }
            ++counts[int(item.plan)];
        }
        if (options.json) {
            Report::plannedSummary(counts[int(Item::Plan::Convert)], counts[int(Item::Plan::Skip)],
                                   counts[int(Item::Plan::Fail)], found);
        }
        if (!Report::FlushOutput()) {
            return 1;
        }
        return counts[int(Item::Plan::Fail)] > 0 ? 1 : 0;
    }

    uint64_t bytes = 0;
    size_t converting = 0;
    for (const Item& item : items) {
        if (item.plan == Item::Plan::Convert) {
            bytes += item.size;
            ++converting;
        }
    }
    Report report(options, items.size(), bytes, found);
    for (const Item& item : items) {
        if (item.plan != Item::Plan::Convert) {
            report.file(
                item,
                item.plan == Item::Plan::Skip ? Report::Result::Skipped : Report::Result::Failed,
                PlanMessage(items, item, options), 0, Described(), 0);
        }
    }

    WorkerSettings settings;
    settings.program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/jopalite-automation-server");
    settings.jobs = std::max(1, std::min(options.jobs, int(std::max<size_t>(converting, 1))));
    settings.memoryLimit = jopalite::HelperMemoryLimit();
    settings.silenceMs = jopalite::kSilenceLimitMs;
    settings.quality = options.quality;
    settings.subsampling = options.subsampling;
    settings.render = options.render;
    settings.embedProfile = options.embedProfile;
    settings.keepMetadata = !options.stripMetadata;
    settings.documentColors = options.documentColors;
    // A worker a processor each encode on one; processors that -j leaves
    // free are shared out among the workers.
    settings.threads = std::max(1, UsableProcessors() / settings.jobs);
    const int signal = report.halted() ? 0 : ConvertAll(items, settings, report, stopPipe[0]);
    report.summary(signal);
    Report::FlushOutput();
    if (report.halted()) {
        return 1;
    }
    if (signal != 0) {
        return ExitStatus(signal);
    }
    return report.failed() > 0 ? 1 : 0;
}
