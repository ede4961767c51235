// Times mask rows on a 4000x3000 document: a raster mask (a 2000x1500
// rectangle of noise in the middle) unfeathered and feathered at radii from
// 1 px to Photoshop's largest, 1000 px; vector masks (a circle, a ring of a
// million knots, a star of 100 000 points, a feathered circle). Each figure
// is the median of several runs, each in a process of its own that also
// reports its peak resident memory, so what a case keeps shows apart from
// the program's own.
//
//   mask_bench [--runs N] [--width W] [--height H]
#include "BenchFigures.h"
#include "CirclePath.h"
#include "MaskRows.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Figures {
    double ms;
    long peakKb;
};

// Runs one case in a child process: its time and peak memory.
Figures InChild(const std::function<void()>& work) {
    int pipes[2];
    if (pipe(pipes) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        const double start = bench::NowMs();
        work();
        Figures f{bench::NowMs() - start, bench::PeakKb()};
        if (write(pipes[1], &f, sizeof f) != sizeof f) {
            _exit(1);
        }
        _exit(0);
    }
    close(pipes[1]);
    Figures f{-1, -1};
    if (read(pipes[0], &f, sizeof f) != sizeof f) {
        std::fprintf(stderr, "a case failed\n");
    }
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

engine::PathKnot Corner(double x, double y) {
    engine::PathKnot k;
    k.before = k.anchor = k.after = {x, y};
    return k;
}

engine::VectorMask Circle(double cx, double cy, double r) {
    engine::VectorMask mask;
    mask.paths.push_back(jopalite::testing::CirclePath(cx, cy, r));
    return mask;
}

// Every row of a mask, each used so that none is optimised away.
template <typename Rows>
void ReadAll(Rows& rows, uint32_t width, uint32_t height) {
    std::vector<float> row(width);
    double sum = 0;
    for (uint32_t y = 0; y < height; ++y) {
        rows.row(y, row.data());
        sum += double(row[width / 2]);
    }
    if (sum < 0) {
        std::puts("");
    }
}

// A polygon of n corners, every other one pulled in by `in` (1: a ring).
engine::VectorMask Star(double cx, double cy, double r, int n, double in) {
    engine::SubPath path;
    path.closed = true;
    path.knots.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, rr = i % 2 ? r * in : r;
        path.knots.push_back(Corner(cx + rr * std::cos(a), cy + rr * std::sin(a)));
    }
    engine::VectorMask mask;
    mask.paths.push_back(std::move(path));
    return mask;
}

void RasterCase(uint32_t width, uint32_t height, double feather) {
    engine::RasterMask mask;
    mask.rect = {int32_t(height / 4), int32_t(width / 4), int32_t(height / 4 * 3),
                 int32_t(width / 4 * 3)};
    mask.feather = feather;
    std::vector<uint8_t> noise(size_t(mask.rect.width()));
    uint32_t state = 1;
    engine::MaskRows rows(mask, 8, {}, width, height, [&](uint8_t* out) {
        if (out == nullptr) {
            return;
        }
        for (auto& v : noise) {
            state = state * 1664525u + 1013904223u;
            v = uint8_t(state >> 24);
        }
        std::memcpy(out, noise.data(), noise.size());
    });
    ReadAll(rows, width, height);
}

void VectorCase(uint32_t width, uint32_t height, const engine::VectorMask& mask, double feather) {
    engine::VectorMaskRows rows(mask, 1.0, feather, width, height);
    ReadAll(rows, width, height);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    uint32_t width = 4000, height = 3000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--width") {
            width = uint32_t(std::max(16, std::atoi(argv[i + 1])));
        } else if (flag == "--height") {
            height = uint32_t(std::max(16, std::atoi(argv[i + 1])));
        }
    }
    const double megapixels = double(width) * height / 1e6;
    const Figures idle = InChild([] {});
    std::printf("%ux%u, median of %d runs; peak memory over an idle child's %ld kB\n", width,
                height, runs, idle.peakKb);
    std::printf("%-34s %10s %10s %12s\n", "case", "ms", "ns/pixel", "extra kB");
    auto report = [&](const char* name, const std::function<void()>& work) {
        std::vector<double> ms;
        std::vector<long> kb;
        for (int r = 0; r < runs; ++r) {
            const Figures f = InChild(work);
            ms.push_back(f.ms);
            kb.push_back(f.peakKb);
        }
        std::sort(ms.begin(), ms.end());
        std::sort(kb.begin(), kb.end());
        std::printf("%-34s %10.1f %10.2f %12ld\n", name, ms[ms.size() / 2],
                    ms[ms.size() / 2] * 1e6 / (megapixels * 1e6), kb[kb.size() / 2] - idle.peakKb);
        std::fflush(stdout);
    };
    for (double feather : {0.0, 1.0, 3.0, 6.0, 6.5, 30.0, 250.0, 1000.0}) {
        char name[64];
        std::snprintf(name, sizeof name, "raster mask, feather %g", feather);
        report(name, [&] { RasterCase(width, height, feather); });
    }
    const double cx = width / 2.0, cy = height / 2.0, r = std::min(width, height) * 0.45;
    report("vector circle", [&] { VectorCase(width, height, Circle(cx, cy, r), 0); });
    report("vector circle, feather 30", [&] { VectorCase(width, height, Circle(cx, cy, r), 30); });
    report("vector ring of 1e6 knots",
           [&] { VectorCase(width, height, Star(cx, cy, r, 1000000, 1), 0); });
    report("vector star of 1e5 points",
           [&] { VectorCase(width, height, Star(cx, cy, r, 100000, 0.5), 0); });
    return 0;
}
