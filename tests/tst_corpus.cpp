// The image-library method over the real-world corpus, when it is present:
// every valid document is tried on its own, the JPEGs are checked against
// the documents, and the malformed ones must leave the window working.
#include "FileList.h"
#include "ImageCompare.h"
#include "TestServices.h"

#include <QTest>
#include <map>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

struct CorpusFile {
    QString path;
    int width = 0;
    int height = 0;
    int depth = 0;
    QString mode;
    int version = 1;
    bool imageMagickReads = false;
    int channels = 0;
    QString realComposite;  // "0" when saved without a real composite
    QString suspect;
};

QString CorpusFolder() {
    const QString fromSource = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus");
    return QFileInfo::exists(fromSource + QStringLiteral("/manifest.tsv")) ? fromSource : QString();
}

QList<CorpusFile> ReadManifest(const QString& folder) {
    QFile manifest(folder + QStringLiteral("/manifest.tsv"));
    QList<CorpusFile> files;
    if (!manifest.open(QIODevice::ReadOnly)) {
        return files;
    }
    const QStringList header =
        QString::fromUtf8(manifest.readLine()).trimmed().split(QLatin1Char('\t'));
    auto column = [&](const char* name) { return header.indexOf(QLatin1String(name)); };
    while (!manifest.atEnd()) {
        const QStringList cells =
            QString::fromUtf8(manifest.readLine()).chopped(1).split(QLatin1Char('\t'));
        if (cells.size() != header.size()) {
            continue;
        }
        CorpusFile file;
        file.path = folder + QLatin1Char('/') + cells[column("path")];
        file.width = cells[column("width")].toInt();
        file.height = cells[column("height")].toInt();
        file.depth = cells[column("depth")].toInt();
        file.mode = cells[column("mode")];
        file.version = cells[column("version")].toInt();
        file.imageMagickReads = cells[column("imagemagick")] == QLatin1String("ok");
        file.channels = cells[column("channels")].toInt();
        file.realComposite = cells[column("has_real_merged_data")];
        file.suspect = cells[column("suspect")];
        files.append(file);
    }
    return files;
}

// Converts one document in a run of its own; the JPEG's path, or empty.
QString ConvertAlone(TestWindow& test, const QString& document, const QString& out) {
    Form1& form = *test.form;
    form.fileList().Clear();
    form.fileList().Append(document);
    form.Text1->setText(out);
    test.prompts.messages.clear();
    form.PushButton2->click();
    const QString name = QFileInfo(document).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString named = out + QLatin1Char('/') + (dot >= 1 ? name.left(dot) : name) + ".jpg";
    return QFile::exists(named) ? named : QString();
}

}  // namespace

class CorpusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (CorpusFolder().isEmpty()) {
            QSKIP("the corpus is not beside the project (../shared/corpus)");
        }
        if (!QFile::exists(TestWindow::WorkerProgram())) {
            QSKIP("the image-library worker is not known to this run");
        }
    }

    void validDocumentsConvertFaithfully() {
        const QList<CorpusFile> files = ReadManifest(CorpusFolder());
        QVERIFY(!files.isEmpty());
        TestWindow test;
        test.load();
        QTemporaryDir out;
        std::map<QString, std::pair<int, int>> byKind;  // converted, tried
        int compared = 0;
        QStringList farOff;
        for (const CorpusFile& file : files) {
            if (!file.suspect.isEmpty()) {
                continue;
            }
            const QString kind = QStringLiteral("%1 %2-bit%3")
                                     .arg(file.mode)
                                     .arg(file.depth)
                                     .arg(file.version == 2 ? " PSB" : "");
            ++byKind[kind].second;
            const QString jpeg = ConvertAlone(test, file.path, out.path());
            if (file.realComposite == QLatin1String("0")) {
                // Saved without its composite image: refused at its load with
                // the reason, never written as a blank picture.
                const QList<ShownMessage> reports = test.prompts.errorReports();
                QVERIFY2(reports.size() == 1 &&
                             reports[0].text.startsWith(QStringLiteral(
                                 "This document was saved without a composite image")) &&
                             reports[0].text.contains(QStringLiteral(" at line 164\r")),
                         qPrintable(file.path));
                QVERIFY2(jpeg.isEmpty(), qPrintable(file.path));
                continue;
            }
            QVERIFY2(test.prompts.errorReports().isEmpty(),
                     qPrintable(file.path + ": " + test.prompts.errorReports().value(0).text));
            if (jpeg.isEmpty()) {
                QCOMPARE(test.prompts.messages.last().text, QStringLiteral("Failed to convert."));
                continue;
            }
            ++byKind[kind].first;
            QCOMPARE(test.prompts.messages.last().text, QStringLiteral("Done."));
            QVERIFY2(IsCompleteJpeg(jpeg), qPrintable(file.path));
            const QImage converted(jpeg, "JPEG");
            QCOMPARE(converted.size(), QSize(file.width, file.height));
            // Compared where the two decodes must agree: a real composite of
            // plain colour channels (an extra channel is transparency to one
            // decoder and a mask to the other), large enough that JPEG's own
            // blur at sharp edges does not dominate.
            const bool plainChannels =
                (file.mode == QLatin1String("RGB") && file.channels == 3) ||
                (file.mode == QLatin1String("Grayscale") && file.channels == 1);
            const bool comparable = file.imageMagickReads && file.depth == 8 && plainChannels &&
                                    file.realComposite != QLatin1String("0") && file.width >= 64 &&
                                    file.height >= 64 &&
                                    qint64(file.width) * file.height <= 4'000'000;
            if (comparable) {
                if (const auto reference =
                        ReferenceDecode(file.path, out.filePath(QStringLiteral("ref.png")))) {
                    const double difference = MeanDifference(converted, *reference);
                    if (difference >= 12.0) {
                        farOff << QStringLiteral("%1 (%2)").arg(file.path).arg(difference);
                    }
                    ++compared;
                }
            }
            QFile::remove(jpeg);
        }
        for (const auto& [kind, counts] : byKind) {
            qInfo("%-22s converted %3d of %3d", qPrintable(kind), counts.first, counts.second);
        }
        qInfo("compared with ImageMagick: %d", compared);
        QVERIFY2(farOff.isEmpty(), qPrintable(farOff.join(QLatin1Char('\n'))));
        QVERIFY(compared > 50);
    }

    void malformedDocumentsLeaveTheWindowWorking() {
        const QList<CorpusFile> files = ReadManifest(CorpusFolder());
        TestWindow test;
        Form1& form = test.load();
        QTemporaryDir out;
        const QString good =
            qEnvironmentVariable("JOPALITE_BIN_DIR") + QStringLiteral("/Samples/Sunset RGB.psd");
        int malformed = 0;
        for (const CorpusFile& file : files) {
            if (!file.suspect.isEmpty()) {
                form.fileList().Append(file.path);
                ++malformed;
            }
        }
        QVERIFY(malformed > 0);
        form.fileList().Append(good);
        form.Text1->setText(out.path());
        form.PushButton2->click();
        QCOMPARE(test.prompts.messages.last().text, QStringLiteral("Done."));
        QVERIFY(IsCompleteJpeg(out.filePath(QStringLiteral("Sunset RGB.jpg"))));
        for (const QString& name : QDir(out.path()).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(IsCompleteJpeg(out.filePath(name)), qPrintable(name));
        }
        qInfo("%d malformed documents, %lld reports", malformed,
              static_cast<long long>(test.prompts.errorReports().size()));
    }
};

QTEST_MAIN(CorpusTest)
#include "tst_corpus.moc"
