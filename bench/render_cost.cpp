// What rendering a document from its layers costs next to converting its
// stored composite: a photo-like 4000x3000 8-bit RGB document of ten
// full-canvas RLE pixel layers (several blend modes, one with a feathered
// mask, two in a group at 70 %), written as a JPEG both ways, each run in a
// process of its own that reports its time, CPU time and peak resident
// memory (the layers also on one thread, as every processor renders them
// by default), the ways taken in turn and the ratio the median of each
// run's own; and, when Debian's python3-psd-tools is installed, its
// composite() of the same document, timed the same way.
//
//   render_cost [--runs N] [--width W] [--height H] [--no-psd-tools]
//   render_cost --make FILE W H      (the document alone)
//   render_cost --child FILE OUT.jpg composite|layers|layers1   (layers1: on one thread)
#include "BenchFigures.h"
#include "BenchPictures.h"
#include "Engine.h"
#include "PsdWriter.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// User and system time of the whole process, every thread's.
double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

psd::Layer PhotoLayer(int width, int height, int seed, const QByteArray& blend) {
    psd::Layer layer;
    layer.name = QStringLiteral("layer %1").arg(seed);
    layer.rect = {0, 0, height, width};
    layer.blendKey = blend;
    layer.opacity = 200;
    for (const int16_t id : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2)}) {
        layer.channels.push_back({id, bench::Photo(width, height, seed * 4 + id + 1),
                                  psd::Compression::RLE, std::nullopt});
    }
    return layer;
}

psd::Layer Divider(uint32_t type, uint8_t opacity = 255) {
    psd::Layer layer;
    layer.name = type == 3 ? QStringLiteral("</Layer group>") : QStringLiteral("Group");
    layer.opacity = opacity;
    QByteArray data(4, '\0');
    qToBigEndian(type, data.data());
    if (type != 3) {
        data += "8BIMnorm";
    }
    layer.info.push_back({"lsct", data});
    return layer;
}

bool WriteDocument(const QString& path, int width, int height) {
    psd::Document document;
    document.width = width;
    document.height = height;
    document.compression = psd::Compression::RLE;
    for (int c = 0; c < 3; ++c) {
        document.planes.push_back(bench::Photo(width, height, 100 + c));
    }
    const char* modes[] = {"norm", "mul ", "scrn", "over", "sLit", "div ", "diff", "lum "};
    for (int i = 0; i < 8; ++i) {
        document.layers.push_back(PhotoLayer(width, height, i, modes[i]));
    }
    // The fourth layer masked: a feathered gradient.
    psd::Layer& masked = document.layers[3];
    masked.mask = psd::LayerMask{};
    masked.mask->rect = {0, 0, height, width};
    masked.mask->userFeather = 4.0;
    QByteArray mask(qsizetype(width) * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mask[qsizetype(y) * width + x] = char(uint8_t(x * 255 / std::max(1, width - 1)));
        }
    }
    masked.channels.push_back({-2, mask, psd::Compression::RLE, std::nullopt});
    // Two more in a group at 70 %.
    document.layers.push_back(Divider(3));
    document.layers.push_back(PhotoLayer(width, height, 8, "hLit"));
    document.layers.push_back(PhotoLayer(width, height, 9, "norm"));
    document.layers.push_back(Divider(1, 178));
    return psd::WriteFile(document, path);
}

// how: composite, layers, or layers1 (on one thread).
int Child(const std::string& file, const std::string& out, const std::string& how) {
    const double start = bench::NowMs();
    const double cpuBefore = CpuMs();
    try {
        const auto document = engine::OpenDocument(file);
        engine::JpegOptions options;
        options.render = how == "composite" ? engine::Render::Composite : engine::Render::Layers;
        options.threads = how == "layers1" ? 1 : 0;
        engine::WriteJpeg(*document, out, options);
    } catch (const engine::FormatError& error) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }
    std::printf("%.1f %ld %.1f\n", bench::NowMs() - start, bench::PeakKb(), CpuMs() - cpuBefore);
    return 0;
}

struct Figure {
    double ms = -1;
    long peakKb = -1;
    double cpuMs = -1;
};

// One run of a child: its time, peak and CPU time, or ms -1 when it failed.
Figure RunChild(const QString& self, const QStringList& arguments) {
    QProcess child;
    child.start(self, QStringList{QStringLiteral("--child")} + arguments);
    child.waitForFinished(-1);
    Figure figure;
    if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %ld %lf", &figure.ms,
                    &figure.peakKb, &figure.cpuMs) != 3) {
        figure.ms = -1;
    }
    return figure;
}

// The medians of a set of runs.
Figure MedianOf(const std::vector<Figure>& runs) {
    std::vector<double> times, peaks, cpus;
    for (const Figure& run : runs) {
        times.push_back(run.ms);
        peaks.push_back(double(run.peakKb));
        cpus.push_back(run.cpuMs);
    }
    return {bench::Median(times), long(bench::Median(peaks)), bench::Median(cpus)};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::string(argv[1]) == "--child") {
        return Child(argv[2], argv[3], argv[4]);
    }
    if (argc == 5 && std::string(argv[1]) == "--make") {
        return WriteDocument(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                             std::atoi(argv[4]))
                   ? 0
                   : 1;
    }
    QCoreApplication application(argc, argv);
    int runs = 5;
    int width = 4000;
    int height = 3000;
    bool psdTools = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--width" && i + 1 < argc) {
            width = std::atoi(argv[++i]);
        } else if (a == "--height" && i + 1 < argc) {
            height = std::atoi(argv[++i]);
        } else if (a == "--no-psd-tools") {
            psdTools = false;
        } else {
            std::fprintf(
                stderr,
                "usage: render_cost [--runs N] [--width W] [--height H] [--no-psd-tools]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("layers.psd"));
    // Made by a child: a process's peak memory counts that of the process it
    // was forked from, and the document's planes take over a gigabyte.
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--make"), file, QString::number(width),
                           QString::number(height)}) != 0) {
        std::fprintf(stderr, "the document cannot be written\n");
        return 1;
    }
    std::printf(
        "%d x %d RGB, 10 pixel layers (8 blend modes, a feathered mask, a group at 70 %%), "
        "RLE: %.0f MB; medians of %d runs\n",
        width, height, double(QFileInfo(file).size()) / 1e6, runs);
    const QString self = QCoreApplication::applicationFilePath();
    const QString out = dir.filePath(QStringLiteral("out.jpg"));
    // The three in turn, run after run, and each ratio taken within a run:
    // the machine's speed drifts over a minute more than the ratio differs.
    std::vector<Figure> composites, layered, singles;
    std::vector<double> ratios, singleRatios;
    for (int run = 0; run < runs; ++run) {
        const Figure c = RunChild(self, {file, out, QStringLiteral("composite")});
        const Figure l = RunChild(self, {file, out, QStringLiteral("layers")});
        const Figure s1 = RunChild(self, {file, out, QStringLiteral("layers1")});
        if (c.ms <= 0 || l.ms <= 0 || s1.ms <= 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        composites.push_back(c);
        layered.push_back(l);
        singles.push_back(s1);
        ratios.push_back(l.ms / c.ms);
        singleRatios.push_back(s1.ms / c.ms);
    }
    const Figure composite = MedianOf(composites);
    const Figure layers = MedianOf(layered);
    const Figure single = MedianOf(singles);
    std::sort(ratios.begin(), ratios.end());
    std::printf("stored composite to JPEG: %.0f ms (CPU %.0f ms), peak %.1f MB\n", composite.ms,
                composite.cpuMs, double(composite.peakKb) / 1024);
    std::printf(
        "layers rendered to JPEG:  %.0f ms (CPU %.0f ms), peak %.1f MB; %.2f x the composite "
        "(goal <= 4; the runs' ratios %.2f to %.2f), peak goal < 64 MB\n",
        layers.ms, layers.cpuMs, double(layers.peakKb) / 1024, bench::Median(ratios),
        ratios.front(), ratios.back());
    std::printf("the same on one thread:   %.0f ms, peak %.1f MB; %.2f x the composite\n",
                single.ms, double(single.peakKb) / 1024, bench::Median(singleRatios));
    if (psdTools) {
        QProcess python;
        QElapsedTimer clock;
        clock.start();
        python.start(
            QStringLiteral("/usr/bin/time"),
            {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("/usr/bin/python3"),
             QStringLiteral("-c"),
             QStringLiteral("import sys; from psd_tools import PSDImage; "
                            "PSDImage.open(sys.argv[1]).composite(force=True).save(sys.argv[2])"),
             file, dir.filePath(QStringLiteral("psd-tools.png"))});
        python.waitForFinished(-1);
        const double ms = double(clock.elapsed());
        const QList<QByteArray> lines = python.readAllStandardError().trimmed().split('\n');
        if (python.exitCode() == 0 && !lines.isEmpty()) {
            std::printf(
                "psd-tools composite(force=True) and PNG save, once: %.0f ms, peak %.1f MB\n", ms,
                lines.last().toDouble() / 1024);
        } else {
            std::printf("psd-tools could not composite it (exit %d)\n", python.exitCode());
        }
    }
    return 0;
}
