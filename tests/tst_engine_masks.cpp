// Masks as coverage rows: a raster mask placed at its rectangle with its
// default colour, density, inversion and sample depth; the feather's blur
// against the Gaussian's own profile and against a whole-picture blur; vector
// masks drawn with exact area (rectangles, circles, fill rules, shape
// operations, open sub-paths) and hostile paths that must end quickly.
#include "CirclePath.h"
#include "MaskRows.h"
#include "PathRaster.h"
#include "PsdDocument.h"
#include "WorkCount.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <cmath>
#include <cstring>
#include <sstream>

using engine::Feather;
using engine::LayerRect;
using engine::MaskRows;
using engine::PathOperation;
using engine::PathRaster;
using engine::RasterMask;
using engine::SubPath;
using engine::VectorMask;
using engine::VectorMaskRows;

namespace {

using Picture = std::vector<float>;  // rows top to bottom

// A value 0..1 stored as a mask sample of the given depth, big-endian.
void Store(float v, int depth, std::vector<uint8_t>& out) {
    if (depth == 8) {
        out.push_back(uint8_t(std::lround(v * 255)));
    } else if (depth == 16) {
        const auto s = uint16_t(std::lround(v * 65535));
        out.push_back(uint8_t(s >> 8));
        out.push_back(uint8_t(s));
    } else {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(uint8_t(bits >> shift));
        }
    }
}

// A mask channel handing out rows of values (rect.width() each) at a depth,
// counting the rows it was asked for.
struct MaskChannel {
    std::vector<std::vector<uint8_t>> rows;
    size_t handed = 0;      // rows read or passed over
    size_t passedOver = 0;  // rows passed over unread

    MaskChannel(const std::vector<std::vector<float>>& values, int depth) {
        for (const auto& row : values) {
            rows.emplace_back();
            for (float v : row) {
                Store(v, depth, rows.back());
            }
        }
    }
    std::function<void(uint8_t*)> next() {
        return [this](uint8_t* out) {
            if (handed >= rows.size()) {
                qFatal("a mask row was asked for beyond the rectangle");
            }
            if (out != nullptr) {
                std::memcpy(out, rows[handed].data(), rows[handed].size());
            } else {
                ++passedOver;
            }
            ++handed;
        };
    }
};

Picture RasterMaskPicture(const RasterMask& mask, int depth, MaskChannel& channel, int width,
                          int height, const LayerRect& layer = {}) {
    MaskRows rows(mask, depth, layer, uint32_t(width), uint32_t(height), channel.next());
    Picture picture(size_t(width * height));
    for (int y = 0; y < height; ++y) {
        rows.row(uint32_t(y), &picture[size_t(y * width)]);
    }
    return picture;
}

Picture PathPicture(const VectorMask& mask, int width, int height) {
    PathRaster raster(mask, uint32_t(width), uint32_t(height));
    Picture picture(size_t(width * height));
    for (int y = 0; y < height; ++y) {
        raster.row(uint32_t(y), &picture[size_t(y * width)]);
    }
    return picture;
}

// A straight-edged sub-path through the points (control points on the anchors).
SubPath Polygon(std::initializer_list<std::pair<double, double>> points, bool closed = true,
                PathOperation operation = PathOperation::SameShape) {
    SubPath path;
    path.closed = closed;
    path.operation = operation;
    for (const auto& [x, y] : points) {
        engine::PathKnot knot;
        knot.before = knot.anchor = knot.after = {x, y};
        path.knots.push_back(knot);
    }
    return path;
}

SubPath Rectangle(double left, double top, double right, double bottom,
                  PathOperation operation = PathOperation::SameShape) {
    return Polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, true, operation);
}

double Sum(const Picture& picture) {
    double sum = 0;
    for (float v : picture) {
        sum += double(v);
    }
    return sum;
}

// The Gaussian blur of a whole plane, done the obvious way: every pixel
// from every pixel within reach (3 sigma, as the feather's), rows first.
Picture ReferenceBlur(const Picture& plane, int width, int height, double sigma) {
    const int reach = int(std::ceil(3 * sigma));
    const std::vector<float> taps = engine::GaussianTaps(sigma, reach);
    Picture across(plane.size()), down(plane.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (int k = -reach; k <= reach; ++k) {
                v += double(taps[size_t(k + reach)] *
                            plane[size_t(y * width + std::clamp(x + k, 0, width - 1))]);
            }
            across[size_t(y * width + x)] = float(v);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (int k = -reach; k <= reach; ++k) {
                v += double(taps[size_t(k + reach)] *
                            across[size_t(std::clamp(y + k, 0, height - 1) * width + x)]);
            }
            down[size_t(y * width + x)] = float(v);
        }
    }
    return down;
}

QString CorpusFolder() {
    const QString folder = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus");
    return QFile::exists(folder + QStringLiteral("/manifest.tsv")) ? folder : QString();
}

// Debian's python3-psd-tools reads a layer's vector mask (in document
// pixels) and the transparency Photoshop stored for the layer, placed in
// the document: a text header, the sub-paths, then "alpha" and the bytes.
const char* const kLayerPathScript = R"(import sys
import numpy as np
from psd_tools import PSDImage
psd = PSDImage.open(sys.argv[1])
w, h = psd.width, psd.height
layer = next(l for l in psd.descendants() if l.name == sys.argv[2])
vm = layer.vector_mask
out = ['%d %d %d %d %d' % (w, h, vm.initial_fill_rule, vm.inverted, len(vm.paths))]
for sp in vm.paths:
    out.append('%d %d %d' % (sp.is_closed(), sp.operation, len(sp)))
    for k in sp:
        out.append(' '.join('%r %r' % (x * w, y * h) for (y, x) in (k.preceding, k.anchor, k.leaving)))
a = np.rint(layer.numpy('shape')[..., 0] * 255).astype(np.uint8)
left, top, right, bottom = layer.bbox
plane = np.zeros((h, w), np.uint8)
x0, y0, x1, y1 = max(left, 0), max(top, 0), min(right, w), min(bottom, h)
plane[y0:y1, x0:x1] = a[y0 - top:y1 - top, x0 - left:x1 - left]
sys.stdout.buffer.write(('\n'.join(out) + '\nalpha\n').encode() + plane.tobytes())
)";

}  // namespace

Q_DECLARE_METATYPE(engine::LayerRect)

class EngineMasksTest : public QObject {
    Q_OBJECT

private slots:
    // A 5 x 3 document; the mask's one stored row [0, 0.6, 1] lies at row
    // 1, columns 1..3, unless the case moves it.
    void rasterMaskRows_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("defaultColor");
        QTest::addColumn<double>("density");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<int>("left");
        QTest::addColumn<Picture>("expected");
        const Picture outsideWhite = {1, 1, 1, 1, 1, 1, 0, 0.6f, 1, 1, 1, 1, 1, 1, 1};
        const Picture outsideBlack = {0, 0, 0, 0, 0, 0, 0, 0.6f, 1, 0, 0, 0, 0, 0, 0};
        const Picture half = {.5f, .5f, .5f, .5f, .5f, .5f, .5f, .8f,
                              1,   .5f, .5f, .5f, .5f, .5f, .5f};
        const Picture full(15, 1.0f);
        for (int depth : {8, 16, 32}) {
            const QByteArray d = QByteArray::number(depth) + " bits: ";
            QTest::newRow(d + "white outside")
                << depth << 255 << 1.0 << false << false << false << 1 << outsideWhite;
            QTest::newRow(d + "black outside")
                << depth << 0 << 1.0 << false << false << false << 1 << outsideBlack;
            QTest::newRow(d + "density 50%")
                << depth << 0 << 0.5 << false << false << false << 1 << half;
        }
        QTest::newRow("density 0") << 8 << 0 << 0.0 << false << false << false << 1 << full;
        QTest::newRow("disabled") << 8 << 0 << 1.0 << true << false << false << 1 << full;
        QTest::newRow("inverted") << 8 << 0 << 1.0 << false << true << false << 1
                                  << Picture{1, 1, 1, 1, 1, 1, 1, 0.4f, 0, 1, 1, 1, 1, 1, 1};
        QTest::newRow("inverted, density 50%")
            << 8 << 0 << 0.5 << false << true << false << 1
            << Picture{1, 1, 1, 1, 1, 1, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1, 1};
        // Real files state the rectangle in document pixels even with the
        // flag set; the layer lies at (1, 2) here, so a reader adding it
        // would move the mask.
        QTest::newRow("relative to the layer")
            << 8 << 0 << 1.0 << false << false << true << 1 << outsideBlack;
        QTest::newRow("reaching out on the left")
            << 8 << 0 << 1.0 << false << false << false << -2
            << Picture{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("reaching out on the right")
            << 8 << 0 << 1.0 << false << false << false << 3
            << Picture{0, 0, 0, 0, 0, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0, 0};
    }
    void rasterMaskRows() {
        QFETCH(int, depth);
        QFETCH(int, defaultColor);
        QFETCH(double, density);
        QFETCH(bool, disabled);
        QFETCH(bool, inverted);
        QFETCH(bool, relative);
        QFETCH(int, left);
        QFETCH(Picture, expected);
        RasterMask mask;
        mask.rect = {1, left, 2, left + 3};
        mask.defaultColor = uint8_t(defaultColor);
        mask.density = density;
        mask.disabled = disabled;
        mask.inverted = inverted;
        mask.relativeToLayer = relative;
        MaskChannel channel({{0.0f, 0.6f, 1.0f}}, depth);
        const Picture got = RasterMaskPicture(mask, depth, channel, 5, 3, LayerRect{1, 2, 3, 5});
        for (size_t i = 0; i < expected.size(); ++i) {
            QVERIFY2(
                std::fabs(got[i] - expected[i]) < 1e-4f,
                qPrintable(
                    QStringLiteral("pixel %1: %2, not %3").arg(i).arg(got[i]).arg(expected[i])));
        }
        QCOMPARE(channel.handed, size_t(disabled ? 0 : 1));
    }

    // A rectangle much taller than the document: only the rows down to the
    // document's last are asked for, and those above it are passed over.
    void maskRowsAreReadOnlyAsFarAsNeeded() {
        RasterMask mask;
        mask.rect = {-3, 0, 100, 2};
        std::vector<std::vector<float>> values(103, {0, 0});
        values[3] = {1, 0.6f};  // document row 0
        values[4] = {0.6f, 1};  // document row 1
        MaskChannel channel(values, 8);
        const Picture got = RasterMaskPicture(mask, 8, channel, 2, 2);
        QCOMPARE(got, (Picture{1, 0.6f, 0.6f, 1}));
        QCOMPARE(channel.handed, size_t(5));
        QCOMPARE(channel.passedOver, size_t(3));  // above the document: never unpacked
    }

    // Photoshop's feather radius is the Gaussian's standard deviation: a
    // sharp edge comes out as the Gaussian's integral up to each pixel's
    // centre (less the 0.3 % the kernel leaves beyond 3 sigma), symmetric
    // about the edge, with the row's sum kept.
    void featherBlursASharpEdgeToTheGaussianProfile_data() {
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("2 px") << 2.0 << 2e-3;
        QTest::newRow("5.5 px") << 5.5 << 2e-3;
        QTest::newRow("30 px, on a grid") << 30.0 << 5e-3;
        QTest::newRow("250 px, on a grid") << 250.0 << 5e-3;
    }
    void featherBlursASharpEdgeToTheGaussianProfile() {
        QFETCH(double, radius);
        QFETCH(double, tolerance);
        const int width = int(8 * radius) + 20, edge = width / 2, height = 3;
        RasterMask mask;
        mask.rect = {-100000, -100000, 100000, edge};
        mask.feather = radius;
        std::vector<uint8_t> ones(size_t(mask.rect.width()), 255);
        int64_t handed = 0;
        MaskRows rows(mask, 8, {}, uint32_t(width), uint32_t(height), [&](uint8_t* out) {
            if (out != nullptr) {
                std::memcpy(out, ones.data(), ones.size());
            }
            ++handed;
        });
        const double spread = radius * std::sqrt(2.0);
        for (int y = 0; y < height; ++y) {
            std::vector<float> row(static_cast<size_t>(width));
            rows.row(uint32_t(y), row.data());
            double sum = 0;
            for (int x = 0; x < width; ++x) {
                const double d = x + 0.5 - edge;
                QVERIFY2(
                    std::fabs(double(row[size_t(x)]) - 0.5 * std::erfc(d / spread)) < tolerance,
                    qPrintable(QStringLiteral("x %1: %2").arg(x).arg(row[size_t(x)])));
                sum += double(row[size_t(x)]);
            }
            for (int k = 0; k < edge; ++k) {
                QVERIFY(std::fabs(double(row[size_t(edge - 1 - k)] + row[size_t(edge + k)]) - 1) <
                        2 * tolerance);
            }
            QVERIFY2(std::fabs(sum - edge) < width * tolerance / 4,
                     qPrintable(QString::number(sum)));
        }
        // Stored rows down to the margin below the document, no further.
        QVERIFY(handed <= height + Feather::MarginFor(radius) - mask.rect.top);
    }

    // The streamed blur of a mask (its rectangle partly outside the document,
    // the default colour around it) against a blur of the whole plane.
    void featherStreamedEqualsAWholePictureBlur_data() {
        QTest::addColumn<double>("radius");
        QTest::addColumn<int>("defaultColor");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("3 px, black around") << 3.0 << 0 << 1e-5;
        QTest::newRow("3 px, white around") << 3.0 << 255 << 1e-5;
        QTest::newRow("0.4 px") << 0.4 << 0 << 1e-5;
        QTest::newRow("20 px, on a grid") << 20.0 << 255 << 1e-2;
    }
    void featherStreamedEqualsAWholePictureBlur() {
        QFETCH(double, radius);
        QFETCH(int, defaultColor);
        QFETCH(double, tolerance);
        const int width = 40, height = 30;
        RasterMask mask;
        mask.rect = {-5, 25, 20, 50};  // through the right edge and over the top
        mask.defaultColor = uint8_t(defaultColor);
        mask.feather = radius;
        std::vector<std::vector<float>> values;
        uint32_t state = 12345;
        for (int y = 0; y < 25; ++y) {
            values.emplace_back();
            for (int x = 0; x < 25; ++x) {
                state = state * 1664525u + 1013904223u;
                values.back().push_back(float(state >> 24) / 255.0f);
            }
        }
        MaskChannel channel(values, 8);
        const Picture got = RasterMaskPicture(mask, 8, channel, width, height);

        // The plane reaches far enough around the document that its own
        // edges cannot show.
        const int margin = int(6 * radius) + 60;
        const int pw = width + 2 * margin, ph = height + 2 * margin;
        Picture plane(size_t(pw * ph), defaultColor ? 1.0f : 0.0f);
        for (int y = 0; y < 25; ++y) {
            for (int x = 0; x < 25; ++x) {
                plane[size_t((y - 5 + margin) * pw + x + 25 + margin)] =
                    float(std::lround(values[size_t(y)][size_t(x)] * 255)) / 255.0f;
            }
        }
        const Picture blurred = ReferenceBlur(plane, pw, ph, radius);
        float worst = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                worst = std::max(worst, std::fabs(got[size_t(y * width + x)] -
                                                  blurred[size_t((y + margin) * pw + x + margin)]));
            }
        }
        QVERIFY2(double(worst) < tolerance, qPrintable(QString::number(worst)));
    }

    // A feather of Photoshop's largest radius on a document wider than it:
    // the grid keeps the work near the document's size; the result stays
    // the blur of a half-plane.
    void hugeFeatherStaysAHalfPlaneBlur() {
        const int width = 3000, height = 4;
        RasterMask mask;
        mask.rect = {-100000, -100000, 100000, 1500};
        mask.feather = 1000;
        std::vector<uint8_t> ones(size_t(mask.rect.width()), 255);
        MaskRows rows(mask, 8, {}, width, height, [&](uint8_t* out) {
            if (out != nullptr) {
                std::memcpy(out, ones.data(), ones.size());
            }
        });
        std::vector<float> row(width);
        rows.row(0, row.data());
        for (int x : {0, 500, 1000, 1499, 1500, 2000, 2999}) {
            const double expected = 0.5 * std::erfc((x + 0.5 - 1500) / (1000 * std::sqrt(2.0)));
            QVERIFY2(std::fabs(double(row[size_t(x)]) - expected) < 2e-3,
                     qPrintable(QString::number(x)));
        }
    }

    // A feather reads only the rows its mask's rectangle crosses and blurs
    // the rest as the uniform plane it is, bit for bit as a feather over
    // the whole plane; a mask wholly beyond the feather's reach reads nothing.
    void featherReadsOnlyWhatTheMaskHolds_data() {
        QTest::addColumn<double>("radius");
        QTest::addColumn<int>("defaultColor");
        QTest::addColumn<LayerRect>("rect");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("3 px, inside") << 3.0 << 0 << LayerRect{4, 6, 9, 20} << 30 << 20;
        QTest::newRow("3 px, white, across edges")
            << 3.0 << 255 << LayerRect{-2, -7, 12, 9} << 30 << 20;
        QTest::newRow("20 px, on a grid") << 20.0 << 255 << LayerRect{5, 3, 26, 11} << 30 << 20;
        QTest::newRow("20 px, black, beyond the right")
            << 20.0 << 0 << LayerRect{2, 40, 8, 70} << 30 << 20;
        QTest::newRow("1000 px on one pixel") << 1000.0 << 0 << LayerRect{0, 0, 1, 1} << 1 << 1;
        QTest::newRow("1000 px, white, far beyond")
            << 1000.0 << 255 << LayerRect{0, 90000, 1, 90001} << 1 << 1;
        QTest::newRow("empty, white") << 500.0 << 255 << LayerRect{0, 0, 0, 0} << 4 << 3;
    }
    void featherReadsOnlyWhatTheMaskHolds() {
        QFETCH(double, radius);
        QFETCH(int, defaultColor);
        QFETCH(LayerRect, rect);
        QFETCH(int, width);
        QFETCH(int, height);
        RasterMask mask;
        mask.rect = rect;
        mask.defaultColor = uint8_t(defaultColor);
        mask.feather = radius;
        std::vector<std::vector<float>> values;
        uint32_t state = 777;
        for (int64_t y = 0; y < rect.height(); ++y) {
            values.emplace_back();
            for (int64_t x = 0; x < rect.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                values.back().push_back(float(state >> 24) / 255.0f);
            }
        }
        MaskChannel channel(values, 8);
        const uint64_t before = engine::WorkCounter().load();
        const Picture got = RasterMaskPicture(mask, 8, channel, width, height);
        const uint64_t work = engine::WorkCounter().load() - before;

        // The same feather over the whole plane, every row of it made.
        const float outside = defaultColor ? 1.0f : 0.0f;
        int64_t planeY = -engine::Feather::MarginFor(radius);
        engine::Feather whole(radius, uint32_t(width), uint32_t(height), [&](float* out) {
            const int64_t margin = engine::Feather::MarginFor(radius);
            const int64_t y = planeY++;
            if (out == nullptr) {
                return;
            }
            for (int64_t x = -margin; x < width + margin; ++x) {
                const bool inside =
                    y >= rect.top && y < rect.bottom && x >= rect.left && x < rect.right;
                out[x + margin] =
                    inside ? float(uint8_t(std::lround(
                                 values[size_t(y - rect.top)][size_t(x - rect.left)] * 255))) *
                                 (1.0f / 255.0f)
                           : outside;
            }
        });
        for (int y = 0; y < height; ++y) {
            std::vector<float> row(static_cast<size_t>(width));
            whole.next(row.data());
            for (int x = 0; x < width; ++x) {
                // (with the density the mask rows apply last)
                const float expected = engine::MaskCoverage(row[size_t(x)], 1.0f);
                QVERIFY2(got[size_t(y * width + x)] == expected,
                         qPrintable(QStringLiteral("%1, %2: %3 against %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(double(got[size_t(y * width + x)]))
                                        .arg(double(expected))));
            }
        }
        // Rows of the mask, and grid rows of the plane: never the plane's
        // rows beyond the mask (a 1000 px feather's plane is 6,681 rows).
        const int64_t margin = engine::Feather::MarginFor(radius);
        QVERIFY2(work <= uint64_t(rect.height() + 2 * (height + 2 * margin)),
                 qPrintable(QString::number(work)));
        if (radius >= 1000) {
            QVERIFY2(work < 200, qPrintable(QString::number(work)));
        }
    }

    // A feathered vector mask costs the rows its path crosses, or for a wide
    // feather the grid's rows: the same as blurring the path drawn over the
    // whole plane pixel by pixel, bit for bit where the feather is exact and
    // within rounding where it blurs block means. The path over the whole
    // plane is what a wide feather cannot afford to draw pixel by pixel
    // (6,681 rows of 6,681 pixels for 1000 px on one pixel).
    void featherOfAPathCostsItsRowsOrItsGrid_data() {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("coversPlane");
        QTest::newRow("3 px") << 3.0 << false << 30 << false;
        QTest::newRow("20 px, inverted") << 20.0 << true << 30 << false;
        QTest::newRow("1000 px on one pixel") << 1000.0 << false << 1 << false;
        QTest::newRow("1000 px, the path over the plane") << 1000.0 << false << 1 << true;
        QTest::newRow("40 px, the path past the plane's edge") << 40.0 << false << 30 << true;
    }
    void featherOfAPathCostsItsRowsOrItsGrid() {
        QFETCH(double, radius);
        QFETCH(bool, inverted);
        QFETCH(int, size);
        QFETCH(bool, coversPlane);
        VectorMask path;
        path.inverted = inverted;
        if (coversPlane) {
            // Past the plane on three sides, its fourth edge in the margin.
            path.paths.push_back(Rectangle(-9000, -9000, size + 0.4 * radius, 9000));
        } else {
            path.paths.push_back(Polygon(
                {{0.2 * size, 0.3 * size}, {0.9 * size, 0.5 * size}, {0.4 * size, 0.8 * size}}));
        }
        const uint64_t before = engine::WorkCounter().load();
        VectorMaskRows rows(path, 1.0, radius, uint32_t(size), uint32_t(size));
        Picture got(size_t(size * size));
        for (int y = 0; y < size; ++y) {
            rows.row(uint32_t(y), &got[size_t(y * size)]);
        }
        const uint64_t work = engine::WorkCounter().load() - before;

        const int64_t margin = Feather::MarginFor(radius);
        const uint32_t plane = uint32_t(size + 2 * margin);
        PathRaster raster(path, plane, plane, -margin, -margin);
        uint32_t planeY = 0;
        Feather whole(radius, uint32_t(size), uint32_t(size), [&](float* out) {
            if (out != nullptr) {
                raster.row(planeY, out);
            }
            ++planeY;
        });
        const bool exact = Feather::BlockFor(radius) == 1;
        for (int y = 0; y < size; ++y) {
            std::vector<float> row(static_cast<size_t>(size));
            whole.next(row.data());
            for (int x = 0; x < size; ++x) {
                const float expected = engine::MaskCoverage(row[size_t(x)], 1.0f);
                const float value = got[size_t(y * size + x)];
                if (exact) {
                    QCOMPARE(value, expected);
                } else {
                    QVERIFY2(std::abs(value - expected) < 1e-4f,
                             qPrintable(QString("%1 for %2 at (%3, %4)")
                                            .arg(double(value))
                                            .arg(double(expected))
                                            .arg(x)
                                            .arg(y)));
                }
            }
        }
        if (coversPlane) {
            // Some of the picture is neither inside nor outside.
            QVERIFY(got.front() > 0.01f && got.front() < 0.99f);
        }
        if (radius >= 1000) {
            QVERIFY2(work < 200, qPrintable(QString::number(work)));
        }
    }

    // A rectangle with half-pixel edges: whole pixels inside, nothing
    // outside, halves along its edges and a quarter at its corners.
    void rectangleCoverageIsExact() {
        VectorMask mask;
        mask.paths.push_back(Rectangle(2, 1.5, 6.5, 4));
        const Picture got = PathPicture(mask, 8, 5);
        const Picture expected = {
            0, 0, 0,    0,    0,    0,    0,     0,  //
            0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0,  //
            0, 0, 1,    1,    1,    1,    0.5f,  0,  //
            0, 0, 1,    1,    1,    1,    0.5f,  0,  //
            0, 0, 0,    0,    0,    0,    0,     0,
        };
        for (size_t i = 0; i < expected.size(); ++i) {
            QVERIFY2(std::fabs(got[i] - expected[i]) < 1e-5f, qPrintable(QString::number(i)));
        }
        mask.inverted = true;
        const Picture inverted = PathPicture(mask, 8, 5);
        for (size_t i = 0; i < expected.size(); ++i) {
            QVERIFY(std::fabs(inverted[i] - (1 - expected[i])) < 1e-5f);
        }
    }

    void circleAreaIsPiRSquared_data() {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("reversed");
        QTest::newRow("r 20") << 20.0 << false;
        QTest::newRow("r 20, drawn the other way") << 20.0 << true;
        QTest::newRow("r 3.3") << 3.3 << false;
        QTest::newRow("r 150") << 150.0 << false;
    }
    void circleAreaIsPiRSquared() {
        QFETCH(double, radius);
        QFETCH(bool, reversed);
        VectorMask mask;
        SubPath circle = jopalite::testing::CirclePath(radius + 5.3, radius + 4.7, radius);
        if (reversed) {
            std::reverse(circle.knots.begin(), circle.knots.end());
            for (auto& knot : circle.knots) {
                std::swap(knot.before, knot.after);
            }
        }
        mask.paths.push_back(circle);
        const int size = int(2 * radius) + 12;
        const Picture got = PathPicture(mask, size, size);
        // Four Bezier quarters bulge out of the true circle by at most 0.03 %
        // of its radius; the flattened lines cut in by less than 0.005 px.
        const double area = M_PI * radius * radius;
        QVERIFY2(std::fabs(Sum(got) - area) < area * 1e-3 + 0.03,
                 qPrintable(QString::number(Sum(got))));
        for (float v : got) {
            QVERIFY(v >= 0 && v <= 1);
        }
        // Its centre is covered, a pixel outside its box is not.
        QCOMPARE(got[size_t(int(radius + 4.7) * size + int(radius + 5.3))], 1.0f);
        QCOMPARE(got[size_t(size * size - 1)], 0.0f);
    }

    // Two squares, one inside the other: drawn the same way round, non-zero
    // winding fills the inner one and even-odd leaves it empty; drawn
    // opposite ways round, both leave it empty.
    void fillRules_data() {
        QTest::addColumn<bool>("evenOdd");
        QTest::addColumn<bool>("innerReversed");
        QTest::addColumn<float>("inner");
        QTest::newRow("non-zero, same way") << false << false << 1.0f;
        QTest::newRow("even-odd, same way") << true << false << 0.0f;
        QTest::newRow("non-zero, opposite ways") << false << true << 0.0f;
        QTest::newRow("even-odd, opposite ways") << true << true << 0.0f;
    }
    void fillRules() {
        QFETCH(bool, evenOdd);
        QFETCH(bool, innerReversed);
        QFETCH(float, inner);
        VectorMask mask;
        mask.evenOdd = evenOdd;
        mask.paths.push_back(Rectangle(1, 1, 9, 9));
        SubPath in = Rectangle(3, 3, 7, 7);
        if (innerReversed) {
            std::reverse(in.knots.begin(), in.knots.end());
        }
        mask.paths.push_back(in);
        const Picture got = PathPicture(mask, 10, 10);
        QCOMPARE(got[size_t(2 * 10 + 2)], 1.0f);  // between the squares
        QCOMPARE(got[size_t(5 * 10 + 5)], inner);
        QCOMPARE(got[0], 0.0f);
    }

    // An open sub-path fills as if a straight line closed it.
    void openSubPathFillsAsClosed() {
        VectorMask open, closed;
        open.paths.push_back(Polygon({{1, 1}, {11, 2}, {4, 9.5}}, false));
        closed.paths.push_back(Polygon({{1, 1}, {11, 2}, {4, 9.5}}, true));
        const Picture a = PathPicture(open, 12, 11);
        QCOMPARE(a, PathPicture(closed, 12, 11));
        QVERIFY(std::fabs(Sum(a) - 0.5 * std::fabs(10 * 8.5 - 3 * 1)) < 1e-3);
    }

    // Two overlapping rectangles, each stating an operation: a pixel only in
    // the first, in both, only in the second, in neither. As Photoshop
    // draws its own documents: the first shape joins an empty mask as it
    // is, unless it subtracts, which cuts a full one; the initial fill rule
    // changes nothing once there are shapes.
    void shapeOperations_data() {
        QTest::addColumn<int>("firstOperation");
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("startsFilled");
        QTest::addColumn<Picture>("expected");
        const int combine = int(PathOperation::Combine), subtract = int(PathOperation::Subtract),
                  intersect = int(PathOperation::Intersect), exclude = int(PathOperation::Exclude),
                  same = int(PathOperation::SameShape);
        QTest::newRow("combine") << combine << combine << false << Picture{1, 1, 1, 0};
        QTest::newRow("same shape") << combine << same << false << Picture{1, 1, 1, 0};
        QTest::newRow("subtract") << combine << subtract << false << Picture{1, 0, 0, 0};
        QTest::newRow("intersect") << combine << intersect << false << Picture{0, 1, 0, 0};
        QTest::newRow("exclude") << combine << exclude << false << Picture{1, 0, 1, 0};
        QTest::newRow("all subtract") << subtract << subtract << false << Picture{0, 0, 0, 1};
        QTest::newRow("all intersect") << intersect << intersect << false << Picture{0, 1, 0, 0};
        QTest::newRow("first excludes") << exclude << combine << false << Picture{1, 1, 1, 0};
        QTest::newRow("initial fill, first combines")
            << combine << subtract << true << Picture{1, 0, 0, 0};
        QTest::newRow("initial fill, first subtracts")
            << subtract << combine << true << Picture{0, 1, 1, 1};
    }
    void shapeOperations() {
        QFETCH(int, firstOperation);
        QFETCH(int, operation);
        QFETCH(bool, startsFilled);
        QFETCH(Picture, expected);
        VectorMask mask;
        mask.startsFilled = startsFilled;
        mask.paths.push_back(Rectangle(0, 0, 6, 4, PathOperation(firstOperation)));
        mask.paths.push_back(Rectangle(3, 0, 9, 4, PathOperation(operation)));
        const Picture got = PathPicture(mask, 10, 4);
        QCOMPARE((Picture{got[10 + 1], got[10 + 4], got[10 + 7], got[10 + 9]}), expected);
    }

    // A vector mask without sub-paths: all hidden, or all shown when its
    // initial fill rule says so (Photoshop's "hide all" and "reveal all").
    void emptyPathFillsByItsInitialFillRule() {
        VectorMask mask;
        QCOMPARE(PathPicture(mask, 3, 2), Picture(6, 0.0f));
        mask.startsFilled = true;
        QCOMPARE(PathPicture(mask, 3, 2), Picture(6, 1.0f));
        mask.inverted = true;
        QCOMPARE(PathPicture(mask, 3, 2), Picture(6, 0.0f));
    }

    // A vector mask's feather and density: the same as the raster mask of
    // the same shape with the same parameters, edges blurred beyond the
    // document included.
    void vectorMaskFeatherAndDensityMatchARasterMask_data() {
        QTest::addColumn<double>("feather");
        QTest::addColumn<double>("density");
        QTest::newRow("sharp, 60%") << 0.0 << 0.6;
        QTest::newRow("feather 2.5") << 2.5 << 1.0;
        QTest::newRow("feather 12, 80%") << 12.0 << 0.8;
    }
    void vectorMaskFeatherAndDensityMatchARasterMask() {
        QFETCH(double, feather);
        QFETCH(double, density);
        const int width = 30, height = 20;
        VectorMask path;
        path.paths.push_back(Rectangle(-20, 6, 12, 50));
        VectorMaskRows vector(path, density, feather, width, height);

        RasterMask mask;
        mask.rect = {6, -20, 50, 12};
        mask.feather = feather;
        mask.density = density;
        MaskChannel channel(std::vector<std::vector<float>>(44, std::vector<float>(32, 1.0f)), 8);
        const Picture raster = RasterMaskPicture(mask, 8, channel, width, height);
        std::vector<float> row(width);
        for (int y = 0; y < height; ++y) {
            vector.row(uint32_t(y), row.data());
            for (int x = 0; x < width; ++x) {
                QVERIFY2(std::fabs(row[size_t(x)] - raster[size_t(y * width + x)]) < 1e-4f,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
    }

    // Photoshop's own drawing of shape layers: the transparency it stored
    // for each against our drawing of the layer's vector mask. Edges may
    // differ by a few levels (its anti-aliasing is its own); a shape in the
    // wrong place, filled by the wrong rule or combined the wrong way
    // differs by far more. Layers whose edges Photoshop snaps to the pixel
    // grid ("align edges") or that draw a stroke are left out.
    void vectorMasksMatchPhotoshopsShapeLayers_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("layer");
        const char* const rows[][2] = {
            {"vector-mask2.psd", "Ellipse 1"},
            {"vector-mask2.psd", "Shape 2"},  // four sub-paths, one shape
            {"clipping-mask2.psd", "Ellipse 1"},
            {"masks2.psd", "Shape 1"},
            {"layer_mask_data.psd", "2"},  // subtracts from a full mask
            {"path-operations/combine-group.psd", "Ellipse 1"},
            {"path-operations/exclude.psd", "Ellipses"},
            {"path-operations/intersect-all.psd", "Ellipses"},
            {"path-operations/subtract-all.psd", "Ellipses"},
            {"path-operations/subtract-group.psd", "Ellipse 1"},
        };
        for (const auto& row : rows) {
            QTest::newRow((QByteArray(row[0]) + " " + row[1]).constData())
                << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
        }
    }
    void vectorMasksMatchPhotoshopsShapeLayers() {
        QFETCH(QString, file);
        QFETCH(QString, layer);
        const QString corpus = CorpusFolder();
        const QString path =
            corpus + QStringLiteral("/psd-tools__psd-tools/tests/psd_files/") + file;
        if (corpus.isEmpty() || !QFile::exists(path)) {
            QSKIP("the corpus does not lie beside the project");
        }
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kLayerPathScript), path, layer});
        if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit ||
            python.exitCode() != 0) {
            QSKIP("python3-psd-tools cannot read the layer");
        }
        const QByteArray out = python.readAllStandardOutput();
        const qsizetype split = out.indexOf("\nalpha\n");
        QVERIFY(split > 0);
        std::istringstream text(out.left(split).toStdString());
        int width = 0, height = 0, startsFilled = 0, inverted = 0, paths = 0;
        text >> width >> height >> startsFilled >> inverted >> paths;
        VectorMask mask;
        mask.startsFilled = startsFilled != 0;
        mask.inverted = inverted != 0;
        for (int i = 0; i < paths; ++i) {
            int closed = 0, operation = 0, knots = 0;
            text >> closed >> operation >> knots;
            SubPath sub;
            sub.closed = closed != 0;
            sub.operation = PathOperation(operation);
            for (int k = 0; k < knots; ++k) {
                engine::PathKnot knot;
                text >> knot.before.x >> knot.before.y >> knot.anchor.x >> knot.anchor.y >>
                    knot.after.x >> knot.after.y;
                sub.knots.push_back(knot);
            }
            mask.paths.push_back(sub);
        }
        QVERIFY(text && width > 0 && height > 0);
        const QByteArray alpha = out.mid(split + 7);
        QCOMPARE(alpha.size(), width * height);

        const Picture got = PathPicture(mask, width, height);
        double worst = 0, edgeSum = 0;
        int edges = 0;
        for (int i = 0; i < width * height; ++i) {
            const uint8_t stored = uint8_t(alpha[i]);
            const double d = std::fabs(double(got[size_t(i)]) - stored / 255.0);
            worst = std::max(worst, d);
            if ((stored > 0 && stored < 255) || (got[size_t(i)] > 0 && got[size_t(i)] < 1)) {
                edgeSum += d;
                ++edges;
            }
        }
        const double mean = edges ? edgeSum / edges : 0;
        QVERIFY2(worst < 0.2 && mean < 0.012,
                 qPrintable(QStringLiteral("worst %1, mean over %2 edge pixels %3")
                                .arg(worst)
                                .arg(edges)
                                .arg(mean)));
    }

    // Hostile paths end quickly in bounded memory: coordinates that are
    // huge, infinite or not numbers; a million knots around a circle
    // (drawn, coarser); a million knots zigzagging over every row (refused).
    void hostilePaths() {
        VectorMask wild;
        const double inf = std::numeric_limits<double>::infinity();
        wild.paths.push_back(
            Polygon({{-1e300, 5}, {1e300, 5}, {1e30, 1e30}, {NAN, inf}, {-inf, 3}}));
        const Picture got = PathPicture(wild, 50, 50);
        for (float v : got) {
            QVERIFY(v >= 0 && v <= 1);
        }

        VectorMask many;
        SubPath ring;
        ring.closed = true;
        const int knots = 1000000;
        for (int i = 0; i < knots; ++i) {
            const double a = 2 * M_PI * i / knots;
            engine::PathKnot knot;
            knot.before = knot.anchor =
                knot.after = {250 + 200 * std::cos(a), 250 + 200 * std::sin(a)};
            ring.knots.push_back(knot);
        }
        many.paths.push_back(ring);
        const double area = Sum(PathPicture(many, 500, 500));
        QVERIFY(std::fabs(area - M_PI * 200 * 200) < 10);

        VectorMask zigzag;
        SubPath teeth;
        for (int i = 0; i < knots; ++i) {
            engine::PathKnot knot;
            knot.before = knot.anchor = knot.after = {i * 1e-3, i % 2 ? 0.0 : 3000.0};
            teeth.knots.push_back(knot);
        }
        zigzag.paths.push_back(teeth);
        QVERIFY_THROWS_EXCEPTION(engine::FormatError, PathRaster(zigzag, 1000, 3000));

        // Shapes few in lines but each over the whole raster: every row
        // passes over each of them, so they count as what they cover. A
        // few are drawn; a thousand would take minutes and are refused.
        for (const int shapes : {8, 1024}) {
            VectorMask pages;
            for (int i = 0; i < shapes; ++i) {
                pages.paths.push_back(Rectangle(-1, -1, 3001, 3001, PathOperation::Combine));
            }
            if (shapes > 100) {
                QVERIFY_THROWS_EXCEPTION(engine::FormatError, PathRaster(pages, 3000, 3000));
            } else {
                QCOMPARE(Sum(PathPicture(pages, 3000, 3000)), 3000.0 * 3000.0);
            }
        }
    }
};

QTEST_GUILESS_MAIN(EngineMasksTest)
#include "tst_engine_masks.moc"
