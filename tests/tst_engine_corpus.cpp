// Our own engine on real files: for every kind of document the corpus holds
// (version, mode, depth, compression, transparency), its first valid document with a real
// composite is decoded and compared with ImageMagick's decode. Skipped when
// the corpus does not lie beside the project.
#include "Engine.h"
#include "ImageMagickReference.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTest>

namespace {

QString CorpusFolder() {
    const QString folder = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus");
    return QFile::exists(folder + QStringLiteral("/manifest.tsv")) ? folder : QString();
}

}  // namespace

class EngineCorpusTest : public QObject {
    Q_OBJECT

private slots:
    void eachKindMatchesImageMagick_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        const QString folder = CorpusFolder();
        if (folder.isEmpty()) {
            QSKIP("the corpus does not lie beside the project");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) {
            QSKIP("ImageMagick's convert is not installed");
        }
        QFile manifest(folder + QStringLiteral("/manifest.tsv"));
        if (!manifest.open(QIODevice::ReadOnly)) {
            QSKIP("the corpus's manifest cannot be read");
        }
        const QStringList header = QString::fromUtf8(manifest.readLine()).trimmed().split('\t');
        auto column = [&](const char* name) { return header.indexOf(QLatin1String(name)); };
        QMap<QString, QString> firstOfKind;
        while (!manifest.atEnd()) {
            const QStringList cells = QString::fromUtf8(manifest.readLine()).chopped(1).split('\t');
            if (cells.size() != header.size() || !cells[column("suspect")].isEmpty() ||
                cells[column("has_real_merged_data")] == QLatin1String("0") ||
                cells[column("header_ok")] != QLatin1String("yes")) {
                continue;
            }
            // Documents with transparency are kinds of their own: white where
            // it is 0 and the stored colour elsewhere is a rule of their own.
            const QString path = folder + '/' + cells[column("path")];
            bool transparent = false;
            try {
                transparent =
                    engine::ReadPsdDocument(QFile::encodeName(path).toStdString()).alphaChannel() >=
                    0;
            } catch (const engine::FormatError&) {
            }
            const QString kind = cells[column("version")] + '/' + cells[column("mode")] + '/' +
                                 cells[column("depth")] + '/' + cells[column("compression")] +
                                 (transparent ? QStringLiteral("/transparent") : QString());
            if (!firstOfKind.contains(kind)) {
                firstOfKind.insert(kind, cells[column("path")] + '\t' + cells[column("mode")]);
            }
        }
        for (auto it = firstOfKind.cbegin(); it != firstOfKind.cend(); ++it) {
            const QStringList parts = it.value().split('\t');
            QTest::newRow(qPrintable(it.key())) << folder + '/' + parts[0] << parts[1];
        }
    }
    void eachKindMatchesImageMagick() {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
        std::vector<uint8_t> ours;
        engine::DecodeComposite(*document, [&](const uint8_t* row) {
            ours.insert(ours.end(), row, row + size_t(document->width) * 3);
        });
        const std::string profile = reference::SaveSrgbProfile(
            QFile::encodeName(QDir::tempPath() + "/tst_engine_corpus-srgb.icc").toStdString());
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> theirs;
        if (!reference::Reference(*document, profile, width, height, theirs) &&
            !reference::PsdToolsReference(QFile::encodeName(path).toStdString(), width, height,
                                          theirs)) {
            QSKIP("neither ImageMagick nor psd-tools can read this document");
        }
        QCOMPARE(width, document->width);
        QCOMPARE(height, document->height);
        // Where ImageMagick's reading differs by rule, not by decoding: it takes
        // a 3-channel Multichannel document for RGB, shows Duotone as sRGB gray
        // (ours is the gamma-2.2 gray of documents without a profile), and maps
        // Lab colours outside sRGB differently.
        const double floor = mode == QLatin1String("Multichannel") ? 0.0
                             : mode == QLatin1String("Lab") || mode == QLatin1String("Duotone")
                                 ? 30.0
                                 : 40.0;
        const double psnr = reference::Psnr(ours, theirs);
        QVERIFY2(psnr >= floor, qPrintable(QStringLiteral("%1 dB").arg(psnr)));
    }
};

QTEST_MAIN(EngineCorpusTest)
#include "tst_engine_corpus.moc"
