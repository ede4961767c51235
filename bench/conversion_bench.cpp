// Times the conversion through the Start button's own code path (the window,
// the run and the image-library worker) next to a plain in-process loop of
// the same DevIL calls on the same files, in the same run; then does the same
// for one 12-megapixel RGB document and measures the longest time the window
// goes without processing events while that file converts.
//
//   conversion_bench SOURCE_FOLDER OUTPUT_FOLDER [--repeat N] [--skip-12mp]
//
// SOURCE_FOLDER is searched recursively for .psd and .psb files. Documents
// that stop the worker (crash, exit, hang) are left out of both timings,
// since the plain loop could not survive them.
#include "BenchWindow.h"
#include "PsdWriter.h"

#include <dlfcn.h>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace jopalite;
using namespace jopalite::testing;
using namespace jopalite::bench;

namespace {

// Lets the application's events run, as the window's own pump does.
class EventLoopPump : public EventPump {
public:
    void processEvents() override { QCoreApplication::processEvents(); }
};

struct DevIL {
    void (*init)();
    void (*genImages)(int, unsigned*);
    void (*bindImage)(unsigned);
    unsigned char (*loadImage)(const char*);
    unsigned char (*saveImage)(const char*);
    void (*deleteImages)(int, const unsigned*);
};

bool LoadDevIL(DevIL& il) {
    void* handle = ::dlopen("libIL.so.1", RTLD_NOW);
    if (handle == nullptr) {
        return false;
    }
    il.init = reinterpret_cast<void (*)()>(::dlsym(handle, "ilInit"));
    il.genImages = reinterpret_cast<void (*)(int, unsigned*)>(::dlsym(handle, "ilGenImages"));
    il.bindImage = reinterpret_cast<void (*)(unsigned)>(::dlsym(handle, "ilBindImage"));
    il.loadImage = reinterpret_cast<unsigned char (*)(const char*)>(::dlsym(handle, "ilLoadImage"));
    il.saveImage = reinterpret_cast<unsigned char (*)(const char*)>(::dlsym(handle, "ilSaveImage"));
    il.deleteImages =
        reinterpret_cast<void (*)(int, const unsigned*)>(::dlsym(handle, "ilDeleteImages"));
    return il.init && il.genImages && il.bindImage && il.loadImage && il.saveImage &&
           il.deleteImages;
}

QString Target(const QString& out, const QString& source) {
    const QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return out + QLatin1Char('/') + (dot >= 1 ? name.left(dot) : name) + QStringLiteral(".jpg");
}

double PlainLoop(DevIL& il, const QStringList& files, const QString& out, int& converted) {
    QElapsedTimer clock;
    clock.start();
    il.init();
    converted = 0;
    for (const QString& source : files) {
        const QString target = Target(out, source);
        QFile::remove(target);
        unsigned image = 0;
        il.genImages(1, &image);
        il.bindImage(image);
        if (il.loadImage(QFile::encodeName(source).constData()) != 0 &&
            il.saveImage(QFile::encodeName(target).constData()) != 0) {
            ++converted;
        }
        il.deleteImages(1, &image);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

void Compare(const char* label, const QStringList& files, const QString& out, DevIL& il,
             int repeat) {
    BenchWindow window(out);
    const WindowRun first = window.convert(files, true);
    std::vector<double> windowTimes;
    std::vector<double> plainTimes;
    double gap = first.longestGap;
    int converted = 0;
    for (int i = 0; i < repeat; ++i) {
        const WindowRun run = window.convert(files, true);
        windowTimes.push_back(run.ms);
        gap = std::max(gap, run.longestGap);
        plainTimes.push_back(PlainLoop(il, files, out, converted));
    }
    const double w = Median(windowTimes);
    const double p = Median(plainTimes);
    std::printf("%s: %lld documents, %d converted by the plain loop, window says \"%s\"\n", label,
                static_cast<long long>(files.size()), converted, qPrintable(first.summary));
    std::printf("  first run of a new window (starts the worker): %9.1f ms\n", first.ms);
    std::printf("  Start button path (median of %d):              %9.1f ms\n", repeat, w);
    std::printf("  plain DevIL loop  (median of %d):              %9.1f ms\n", repeat, p);
    std::printf("  ratio: %.3f\n", w / p);
    std::printf("  longest gap between event-loop passes: %.1f ms\n", gap);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(
            stderr,
            "usage: conversion_bench SOURCE_FOLDER OUTPUT_FOLDER [--repeat N] [--skip-12mp]\n");
        return 2;
    }
    const QString sources = args[1];
    const QString out = QDir(args[2]).absolutePath();
    const int repeatAt = int(args.indexOf(QStringLiteral("--repeat")));
    const int repeat =
        repeatAt > 0 && repeatAt + 1 < args.size() ? std::max(1, args[repeatAt + 1].toInt()) : 3;
    QDir().mkpath(out);
    // The tests' windows find the worker through this variable.
    if (qEnvironmentVariableIsEmpty("JOPALITE_BIN_DIR")) {
        qputenv("JOPALITE_BIN_DIR",
                QFile::encodeName(QCoreApplication::applicationDirPath() + "/../bin"));
    }
    DevIL il{};
    if (!LoadDevIL(il)) {
        std::fprintf(stderr, "conversion_bench: libIL.so.1 cannot be loaded\n");
        return 1;
    }

    QStringList candidates;
    QDirIterator walk(sources,
                      {QStringLiteral("*.psd"), QStringLiteral("*.psb"), QStringLiteral("*.PSD"),
                       QStringLiteral("*.PSB")},
                      QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        candidates << walk.next();
    }
    candidates.sort();
    // Leave out what stops the worker: the plain loop would die of it.
    EventLoopPump pump;
    QStringList files;
    QStringList stopping;
    {
        WorkerImageLibrary library(TestWindow::WorkerProgram(), QStringLiteral("libIL.so.1"), pump,
                                   60000);
        library.ilInit();
        for (const QString& file : candidates) {
            try {
                const unsigned image = library.ilGenImages();
                library.ilBindImage(image);
                library.ilLoadImage(file);
                library.ilDeleteImages(image);
                files << file;
            } catch (const StepFailure&) {
                stopping << file;
            }
        }
    }
    std::printf("%lld documents found, %lld left out because they stop the library\n",
                static_cast<long long>(candidates.size()), static_cast<long long>(stopping.size()));
    if (!files.isEmpty()) {
        Compare("folder", files, out, il, repeat);
    }

    if (!args.contains(QStringLiteral("--skip-12mp"))) {
        QTemporaryDir scratch;
        psd::Document big;
        big.width = 4000;
        big.height = 3000;
        big.compression = psd::Compression::RLE;
        psd::PaintTestPicture(big);
        const QString path = scratch.filePath(QStringLiteral("twelve-megapixels.psd"));
        psd::WriteFile(big, path);
        Compare("12-megapixel RGB", {path}, out, il, repeat);
    }
    return 0;
}
