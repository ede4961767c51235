// The automation method through the Start button's own code path (the
// window, the run, the automation client and our own automation server):
// first every Photoshop document under a folder, each in a run of its own,
// next to what our engine says of it; then one photo-like 12-megapixel RGB
// document, the automation method alternating with the image-library method
// in one window, with the longest time the window goes without processing
// events while the automation method converts it.
//
//   automation_bench SOURCE_FOLDER OUTPUT_FOLDER [--skip-12mp] [--skip-folder]
#include "BenchWindow.h"
#include "Engine.h"
#include "ImageCompare.h"

#include <QApplication>
#include <QDirIterator>
#include <algorithm>
#include <cstdio>
#include <map>

using namespace jopalite;
using namespace jopalite::bench;

namespace {

QString Target(const QString& out, const QString& source) {
    const QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return out + QLatin1Char('/') + (dot >= 1 ? name.left(dot) : name) + QStringLiteral(".jpg");
}

void Folder(const QString& sources, const QString& out) {
    QStringList files;
    QDirIterator walk(sources,
                      {QStringLiteral("*.psd"), QStringLiteral("*.psb"), QStringLiteral("*.PSD"),
                       QStringLiteral("*.PSB")},
                      QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        files << walk.next();
    }
    files.sort();
    BenchWindow window(out);
    window.chooseAutomation(true);
    int openable = 0;
    int converted = 0;
    int missed = 0;
    std::map<std::string, int> refusals;
    QElapsedTimer clock;
    clock.start();
    for (const QString& file : files) {
        // What our engine says of the document: one it opens has a real
        // composite and must convert.
        std::string refusal;
        try {
            engine::OpenDocument(QFile::encodeName(file).toStdString());
            ++openable;
        } catch (const engine::FormatError& error) {
            refusal = error.message;
        }
        const QString target = Target(out, file);
        const WindowRun run = window.convert({file}, false);
        const bool made = testing::IsCompleteJpeg(target);
        converted += made ? 1 : 0;
        if (refusal.empty() && !made) {
            ++missed;
            std::printf("NOT CONVERTED  %s: %s\n", qPrintable(file),
                        qPrintable(run.reports.join(QStringLiteral("; "))));
        } else if (!refusal.empty()) {
            ++refusals[refusal];
            if (made) {
                std::printf("CONVERTED THOUGH REFUSED  %s\n", qPrintable(file));
            }
        }
        QFile::remove(target);
    }
    std::printf(
        "folder: %lld documents in %.1f s; the engine opens %d, the automation method converts "
        "%d, misses %d\n",
        static_cast<long long>(files.size()), double(clock.elapsed()) / 1000.0, openable, converted,
        missed);
    for (const auto& [message, count] : refusals) {
        std::printf("  refused %3d x  %s\n", count, message.c_str());
    }
}

void TwelveMegapixels(const QString& out) {
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("photo.psd"));
    // A photo-like picture: a fractal plasma, smoothed a little.
    const QString command = QStringLiteral(
                                "convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -depth 8 "
                                "-compress RLE '%1'")
                                .arg(path);
    if (std::system(QFile::encodeName(command).constData()) != 0 || !QFile::exists(path)) {
        std::printf("12 MP: ImageMagick could not make the document\n");
        return;
    }
    BenchWindow window(out);
    // A first run of each method starts its helper program.
    window.chooseAutomation(false);
    window.convert({path}, false);
    window.chooseAutomation(true);
    window.convert({path}, false);
    std::vector<double> library;
    std::vector<double> automation;
    QString summaries;
    for (int i = 0; i < 3; ++i) {
        window.chooseAutomation(false);
        const WindowRun il = window.convert({path}, false);
        library.push_back(il.ms);
        window.chooseAutomation(true);
        const WindowRun am = window.convert({path}, false);
        automation.push_back(am.ms);
        summaries += il.summary + "/" + am.summary + " ";
    }
    // The event loop is watched in runs of their own: the watching takes a
    // processor of its own.
    double gap = 0;
    for (int i = 0; i < 3; ++i) {
        gap = std::max(gap, window.convert({path}, true).longestGap);
    }
    std::printf("12-megapixel photo-like RGB (RLE), three alternations in one window: %s\n",
                qPrintable(summaries.trimmed()));
    std::printf("  image-library method: %7.1f %7.1f %7.1f ms, median %7.1f ms\n", library[0],
                library[1], library[2], Median(library));
    std::printf("  automation method:    %7.1f %7.1f %7.1f ms, median %7.1f ms\n", automation[0],
                automation[1], automation[2], Median(automation));
    std::printf("  ratio automation / image library: %.3f\n", Median(automation) / Median(library));
    std::printf("  longest gap between event-loop passes, automation, 3 more runs: %.1f ms\n", gap);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: automation_bench SOURCE_FOLDER OUTPUT_FOLDER [--skip-12mp] "
                     "[--skip-folder]\n");
        return 2;
    }
    const QString out = QDir(args[2]).absolutePath();
    QDir().mkpath(out);
    // The windows find the worker and the server through this variable.
    if (qEnvironmentVariableIsEmpty("JOPALITE_BIN_DIR")) {
        qputenv("JOPALITE_BIN_DIR",
                QFile::encodeName(QCoreApplication::applicationDirPath() + "/../bin"));
    }
    if (!args.contains(QStringLiteral("--skip-folder"))) {
        Folder(args[1], out);
    }
    if (!args.contains(QStringLiteral("--skip-12mp"))) {
        TwelveMegapixels(out);
    }
    return 0;
}
