// Times the folder add through the real window on a large tree, next to
// `find DIR -type f -iname '*.psd'` on the same tree in the same run, and
// measures how long the window goes without processing events meanwhile.
//
//   folder_add_bench [--folders N] [--files-per-folder M] [--tree DIR]
//
// Without --tree a temporary tree is built and removed afterwards; a --tree
// that does not exist yet is built there and kept for the next run.
#include "BenchFigures.h"
#include "FileList.h"
#include "ServerAutomation.h"
#include "TestServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

void BuildTree(const QString& root, int folders, int filesPerFolder) {
    const char* extensions[] = {".psd", ".PSD", ".psd", ".txt", ".jpg",
                                ".psd", ".png", ".psd", ".doc", ".tif"};
    const int perLevel = std::max(1, static_cast<int>(std::sqrt(folders)));
    int made = 0;
    for (int top = 0; made < folders; ++top) {
        for (int sub = 0; sub < perLevel && made < folders; ++sub, ++made) {
            const QString folder = QStringLiteral("%1/group %2/set-%3").arg(root).arg(top).arg(sub);
            QDir().mkpath(folder);
            for (int f = 0; f < filesPerFolder; ++f) {
                QFile file(QStringLiteral("%1/image %2%3")
                               .arg(folder)
                               .arg(f)
                               .arg(QLatin1String(extensions[f % 10])));
                file.open(QIODevice::WriteOnly);
            }
        }
    }
}

// Starts its clock when the folder has been chosen.
class TimedPrompts : public ScriptedPrompts {
public:
    QElapsedTimer clock;
    QString pickFolder(const QString& prompt, const QString& start) override {
        const QString chosen = ScriptedPrompts::pickFolder(prompt, start);
        clock.start();
        return chosen;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    int folders = 10000;
    int filesPerFolder = 10;
    QString tree;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--folders")) {
            folders = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--files-per-folder")) {
            filesPerFolder = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--tree")) {
            tree = args[i + 1];
        }
    }
    QTemporaryDir scratch;
    if (tree.isEmpty()) {
        tree = scratch.filePath(QStringLiteral("tree"));
    }
    if (!QFileInfo::exists(tree)) {
        std::printf("building %d folders with %d files each...\n", folders, filesPerFolder);
        BuildTree(tree, folders, filesPerFolder);
    }

    std::vector<double> findTimes;
    qint64 found = 0;
    for (int run = 0; run < 4; ++run) {
        QElapsedTimer clock;
        clock.start();
        QProcess find;
        find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-iname"), QStringLiteral("*.psd")});
        find.waitForFinished(-1);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        found = find.readAllStandardOutput().count('\n');
        if (run > 0) {  // the first run warms the caches
            findTimes.push_back(ms);
        }
    }

    std::vector<double> addTimes;
    double worstGap = 0;
    int rows = 0;
    for (int run = 0; run < 3; ++run) {
        TimedPrompts prompts;
        RecordingShell shell;
        FixedDraw draw;
        QTemporaryDir settingsDir;
        IniSettingsStore settings(settingsDir.filePath(QStringLiteral("s.ini")));
        QDir(settingsDir.path()).mkpath(QStringLiteral("Samples"));
        Form1 form(Services{prompts, shell, settings, draw, settingsDir.path(),
                            [](EventPump& pump) -> std::unique_ptr<AutomationFactory> {
                                return std::make_unique<ServerAutomation>(QStringList(), pump);
                            },
                            [](EventPump&) -> std::unique_ptr<ImageLibrary> { return nullptr; }});
        form.Form_Load();
        form.show();
        prompts.inputAnswers = {QStringLiteral("psd")};
        prompts.folderAnswers = {tree};
        // A zero timer ticks on every pass of the event loop.
        QElapsedTimer sinceTick;
        double gap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (prompts.clock.isValid()) {
                gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
            }
            sinceTick.restart();
        });
        ticker.start(0);
        sinceTick.start();
        form.PushButton3_Click();
        const double ms = double(prompts.clock.nsecsElapsed()) / 1e6;
        gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
        addTimes.push_back(ms);
        worstGap = std::max(worstGap, gap);
        rows = form.fileList().Count();
    }

    const double findMs = bench::Median(findTimes);
    const double addMs = bench::Median(addTimes);
    std::printf("tree: %s\n", qPrintable(tree));
    std::printf("find -iname '*.psd': %lld files, median %.1f ms\n", static_cast<long long>(found),
                findMs);
    std::printf("folder add:          %d rows,  median %.1f ms\n", rows, addMs);
    std::printf("ratio (folder add / find): %.2f\n", addMs / findMs);
    std::printf("longest gap between event-loop passes during the add: %.1f ms\n", worstGap);
    return rows == found ? 0 : 1;
}
