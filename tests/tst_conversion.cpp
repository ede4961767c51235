// The conversion run with the image-library method, end to end through the
// window: real PSD files, the real worker and Debian's DevIL.
#include "CloseDuringSave.h"
#include "FileList.h"
#include "FileSizeLimit.h"
#include "ImageCompare.h"
#include "OversizedDocument.h"
#include "PsdWriter.h"
#include "RecordingPump.h"
#include "TestServices.h"

#include <sys/stat.h>
#include <QTest>
#include <csignal>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

QString SamplesFolder() {
    return qEnvironmentVariable("JOPALITE_BIN_DIR") + QStringLiteral("/Samples");
}

QString WritePsd(const QString& folder, const QString& name, psd::ColorMode mode, int depth,
                 int width, int height, psd::Compression compression = psd::Compression::RLE) {
    psd::Document document;
    document.mode = mode;
    document.depth = depth;
    document.width = width;
    document.height = height;
    document.compression = compression;
    psd::PaintTestPicture(document);
    const QString path = folder + QLatin1Char('/') + name;
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A window whose output folder is a fresh temporary folder.
struct RunFixture {
    TestWindow test;
    QTemporaryDir out;
    Form1* form = nullptr;

    RunFixture() {
        form = &test.load();
        form->Text1->setText(out.path());
    }
    // Small RGB documents of the given names in the output folder.
    QStringList writeSmall(const QStringList& names) const {
        QStringList paths;
        for (const QString& name : names) {
            paths << WritePsd(out.path(), name, psd::ColorMode::RGB, 8, 8, 8);
        }
        return paths;
    }
    void add(const QStringList& paths) {
        for (const QString& path : paths) {
            form->fileList().Append(path);
        }
    }
    QStringList plainMessages() const {
        QStringList texts;
        for (const ShownMessage& shown : test.prompts.messages) {
            if (shown.title != QLatin1String("Application Error")) {
                texts << shown.text;
            }
        }
        return texts;
    }
    QStringList outputFiles() const {
        return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

class ConversionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFile::exists(TestWindow::WorkerProgram())) {
            QSKIP("the image-library worker is not known to this run");
        }
    }

    void samplesConvertAndMatchAnIndependentDecode() {
        RunFixture run;
        const QStringList samples =
            QDir(SamplesFolder()).entryList({QStringLiteral("*.psd")}, QDir::Files);
        QVERIFY(samples.size() >= 4);
        for (const QString& sample : samples) {
            run.add({SamplesFolder() + QLatin1Char('/') + sample});
        }
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QVERIFY(run.test.prompts.errorReports().isEmpty());
        QCOMPARE(run.form->ProgressBar1->value(), 0);
        QCOMPARE(run.form->ProgressBar1->text(), QStringLiteral("Progress Bar"));
        QCOMPARE(run.form->pointer().state(), PointerState::DefaultPointer);
        for (const QString& sample : samples) {
            const QString document = SamplesFolder() + QLatin1Char('/') + sample;
            const QString jpeg = run.out.filePath(QFileInfo(sample).completeBaseName() + ".jpg");
            QVERIFY2(IsCompleteJpeg(jpeg), qPrintable(jpeg));
            QImage converted(jpeg, "JPEG");
            const auto reference =
                ReferenceDecode(document, run.out.filePath(QStringLiteral("ref.png")));
            if (!reference) {
                continue;
            }
            QCOMPARE(converted.size(), reference->size());
            const double difference = MeanDifference(converted, *reference);
            QVERIFY2(difference < 6.0,
                     qPrintable(QStringLiteral("%1 differs by %2").arg(sample).arg(difference)));
        }
        // Only the JPEGs and our reference image are left: no temporary files.
        for (const QString& name : run.outputFiles()) {
            QVERIFY2(name.endsWith(QLatin1String(".jpg")) || name == QLatin1String("ref.png"),
                     qPrintable(name));
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        }
    }

    // A disk that fills up during the library's very last write: the library
    // calls the save done, but the file is short. It must not reach the target.
    void aDiskThatFillsUpFailsTheSave() {
        QTemporaryDir sources;
        const QString document =
            WritePsd(sources.path(), QStringLiteral("full.psd"), psd::ColorMode::RGB, 8, 600, 400);
        qint64 whole = 0;
        {
            RunFixture run;
            run.add({document});
            run.form->PushButton2->click();
            const QString jpeg = run.out.filePath(QStringLiteral("full.jpg"));
            QVERIFY(IsCompleteJpeg(jpeg));
            whole = QFileInfo(jpeg).size();
        }
        // The library writes in blocks of 4096 bytes: leave every block but the last room.
        QVERIFY2(whole > 3 * 4096, qPrintable(QString::number(whole)));
        RunFixture run;
        run.add({document});
        {
            const FileSizeLimit limit(rlim_t(whole - 100));
            QVERIFY(limit.ok());
            run.form->PushButton2->click();  // the worker starts under the limit
        }
        QCOMPARE(run.plainMessages(), QStringList{"Failed to convert."});
        QVERIFY(run.test.prompts.errorReports().isEmpty());
        QCOMPARE(run.outputFiles(), QStringList());
    }

    void checksBeforeTheRun_data() {
        QTest::addColumn<bool>("withRows");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty list, missing folder") << false << "/no/such/folder"
                                                    << "No files added.";
        QTest::newRow("empty folder text")
            << true << ""
            << "Folder does not exist. Please select another folder.";
        QTest::newRow("missing folder") << true << "/no/such/folder"
                                        << "Folder does not exist. Please select another folder.";
        QTest::newRow("a file, not a folder")
            << true << "FILE"
            << "Folder does not exist. Please select another folder.";
    }
    void checksBeforeTheRun() {
        QFETCH(bool, withRows);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        RunFixture run;
        const QString sample =
            WritePsd(run.out.path(), QStringLiteral("s.psd"), psd::ColorMode::RGB, 8, 8, 8);
        if (withRows) {
            run.add({sample});
        }
        run.form->Text1->setText(folder == QLatin1String("FILE") ? sample : folder);
        run.form->PushButton2->click();
        QCOMPARE(run.test.prompts.messages.size(), 1);
        QCOMPARE(run.test.prompts.messages[0].text, message);
        QCOMPARE(run.test.prompts.messages[0].title, QStringLiteral("Jopalite"));
        QCOMPARE(run.test.prompts.messages[0].icon, Prompts::Icon::None);
        QCOMPARE(run.form->ProgressBar1->text(), QStringLiteral("Progress Bar"));
        // The busy flag is clear again: a second click runs the checks again.
        run.form->PushButton2->click();
        QCOMPARE(run.test.prompts.messages.size(), 2);
    }

    void targetsAreNamedFromTheSourceAndReplaced() {
        RunFixture run;
        QTemporaryDir sources;
        QVERIFY(QDir(sources.path()).mkpath(QStringLiteral("one")));
        QVERIFY(QDir(sources.path()).mkpath(QStringLiteral("two")));
        const QString first = WritePsd(sources.filePath("one"), QStringLiteral("a.b.psd"),
                                       psd::ColorMode::RGB, 8, 10, 6);
        const QString second = WritePsd(sources.filePath("two"), QStringLiteral("a.b.psd"),
                                        psd::ColorMode::Grayscale, 8, 12, 7);
        const QString dotted =
            WritePsd(sources.path(), QStringLiteral(".psd"), psd::ColorMode::RGB, 8, 5, 5);
        const QString plain =
            WritePsd(sources.path(), QStringLiteral("readme"), psd::ColorMode::RGB, 8, 4, 4);
        WriteBytes(run.out.filePath(QStringLiteral("readme.jpg")), "an older file of the user's");
        run.add({first, second, dotted, plain});
        run.form->Text1->setText(run.out.path() + QStringLiteral("/"));
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList({".psd.jpg", "a.b.jpg", "readme.jpg"}));
        // The later row replaced the earlier one.
        QCOMPARE(QImage(run.out.filePath(QStringLiteral("a.b.jpg"))).size(), QSize(12, 7));
        QCOMPARE(QImage(run.out.filePath(QStringLiteral("readme.jpg"))).size(), QSize(4, 4));
    }

    void badFilesFailWithoutLeavingAnything() {
        RunFixture run;
        QTemporaryDir sources;
        const QString garbage = sources.filePath(QStringLiteral("garbage.psd"));
        WriteBytes(garbage, QByteArray("8BPS\0\1", 6) + QByteArray(64, '\xff'));
        const QString missing = sources.filePath(QStringLiteral("gone.psd"));
        run.add({garbage, missing});
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Failed to convert."});
        QVERIFY(run.outputFiles().isEmpty());

        const QString good =
            WritePsd(sources.path(), QStringLiteral("good.psd"), psd::ColorMode::RGB, 8, 9, 9);
        run.add({good});
        run.test.prompts.messages.clear();
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"good.jpg"});
    }

    // DevIL reads a document saved without its composite image as a blank
    // picture; such a document fails its load with the reason, and the run
    // goes on.
    void aDocumentWithoutItsCompositeIsNotWrittenBlank() {
        RunFixture run;
        QTemporaryDir sources;
        psd::Document layered;
        layered.width = 6;
        layered.height = 4;
        psd::PaintTestPicture(layered);
        psd::MarkWithoutComposite(layered);
        const QString noComposite = sources.filePath(QStringLiteral("layered.psd"));
        QVERIFY(psd::WriteFile(layered, noComposite));
        const QString good =
            WritePsd(sources.path(), QStringLiteral("good.psd"), psd::ColorMode::RGB, 8, 9, 9);
        run.add({noComposite, good});
        run.form->PushButton2->click();
        const QList<ShownMessage> reports = run.test.prompts.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].text.startsWith(QStringLiteral(
                     "This document was saved without a composite image, so there is nothing to "
                     "convert without its layers.")),
                 qPrintable(reports[0].text));
        QVERIFY(reports[0].text.contains(QStringLiteral("Form1.PushButton2_Click at line 164\r")));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"good.jpg"});
    }

    // A row can still name a FIFO (a dialog pick, a dropped entry): the
    // library must not wait on it for a writer that never comes.
    void aRowThatIsNoRegularFileFailsAtOnce() {
        RunFixture run;
        run.test.callTimeoutMs = 10000;
        QTemporaryDir sources;
        const QString fifo = sources.filePath(QStringLiteral("pipe.psd"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
        const QString good =
            WritePsd(sources.path(), QStringLiteral("good.psd"), psd::ColorMode::RGB, 8, 9, 9);
        run.add({fifo, good});
        QElapsedTimer clock;
        clock.start();
        run.form->PushButton2->click();
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(run.test.prompts.errorReports().isEmpty());
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"good.jpg"});
    }

    void aSourceIsNeverItsOwnTarget() {
        RunFixture run;
        const QString sample =
            WritePsd(run.out.path(), QStringLiteral("s.psd"), psd::ColorMode::RGB, 8, 8, 8);
        // A JPEG in the output folder would be its own target.
        QImage picture(16, 16, QImage::Format_RGB888);
        picture.fill(Qt::red);
        const QString own = run.out.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(picture.save(own, "JPEG"));
        const QByteArray before = [&] {
            QFile f(own);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        run.add({own, run.out.path() + QStringLiteral("//photo.jpg"), sample});
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QFile after(own);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    void aUsersTempJpgIsKept() {
        RunFixture run;
        const QString sample =
            WritePsd(run.out.path(), QStringLiteral("s.psd"), psd::ColorMode::RGB, 8, 8, 8);
        WriteBytes(run.out.filePath(QStringLiteral("TEMP.JPG")), "mine");
        run.add({sample});
        run.form->PushButton2->click();
        QVERIFY(QFile::exists(run.out.filePath(QStringLiteral("TEMP.JPG"))));
        QVERIFY(QFile::exists(run.out.filePath(QStringLiteral("s.jpg"))));
    }

    void aRowThatVanishesIsReportedAndSkipped() {
        RunFixture run;
        run.add(run.writeSmall({"a.psd", "b.psd"}));
        // While the first file begins, after the run has counted its rows.
        QObject::connect(run.form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value == 50 && run.form->fileList().Count() == 2) {
                run.form->fileList().Remove(2);
            }
        });
        run.form->PushButton2->click();
        const QList<ShownMessage> reports = run.test.prompts.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(
            reports[0].text.contains(QStringLiteral("Form1.PushButton2_Click at line 144\r\r")),
            qPrintable(reports[0].text));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QVERIFY(QFile::exists(run.out.filePath(QStringLiteral("a.jpg"))));
        QVERIFY(!QFile::exists(run.out.filePath(QStringLiteral("b.jpg"))));
    }

    // The value is rounded to the nearest percent, and names are shown as
    // they are, whatever % signs they hold.
    void progressIsSetBeforeEachFile_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("four rows") << QStringList({"p0.psd", "p1.psd", "p2.psd", "p3.psd"})
                                   << QList<int>({25, 50, 75, 100, 0});
        QTest::newRow("three rows, % in names")
            << QStringList({"Sale 50%p off.psd", "100%.psd", "%v of %m.psd"})
            << QList<int>({33, 67, 100, 0});
    }
    void progressIsSetBeforeEachFile() {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, values);
        RunFixture run;
        QStringList rows;
        for (const QString& name : names) {
            rows << WritePsd(run.out.path(), name, psd::ColorMode::RGB, 8, 4, 4);
        }
        run.add(rows);
        QList<int> seen;
        QStringList texts;
        QObject::connect(run.form->ProgressBar1, &QProgressBar::valueChanged,
                         [&](int value) { seen << value; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (texts.isEmpty() || texts.last() != run.form->ProgressBar1->text()) {
                texts << run.form->ProgressBar1->text();
            }
        });
        poll.start(0);
        run.form->PushButton2->click();
        QCOMPARE(seen, values);
        QVERIFY2(texts.contains(QStringLiteral("Processing: ") + names.first()),
                 qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY2(texts.contains(QStringLiteral("Processing: ") + names.last()),
                 qPrintable(texts.join(QLatin1Char('|'))));
    }

    // The list emptied under a run: the progress divisor is zero. That step is
    // reported and the bar keeps its value; the row read is reported too.
    void anEmptiedListIsReportedAtTheProgressStep() {
        RunFixture run;
        run.add(run.writeSmall({"a.psd", "b.psd"}));
        QList<int> seen;
        QObject::connect(run.form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            seen << value;
            if (value == 50) {
                run.form->fileList().Clear();
            }
        });
        run.form->PushButton2->click();
        QStringList places;
        for (const ShownMessage& report : run.test.prompts.errorReports()) {
            places << report.text.section(QStringLiteral("\r\n"), 0, 0) + QLatin1Char('@') +
                          report.text.section(QStringLiteral("at line "), 1)
                              .section(QLatin1Char('\r'), 0, 0);
        }
        QCOMPARE(places.size(), 3);
        QVERIFY2(places[0].endsWith(QLatin1String("@144")), qPrintable(places[0]));
        QCOMPARE(places[1], QStringLiteral("Division by zero@142"));
        QVERIFY2(places[2].endsWith(QLatin1String("@144")), qPrintable(places[2]));
        QCOMPARE(seen, QList<int>({50, 0}));
        QCOMPARE(run.plainMessages(), QStringList{"Failed to convert."});
    }

    // The hourglass holds over the whole window during a run, the list too,
    // even after a row was clicked (the list has a pointer of its own then).
    void theHourglassCoversTheListDuringARun() {
        RunFixture run;
        const QString a =
            WritePsd(run.out.path(), QStringLiteral("a.psd"), psd::ColorMode::RGB, 8, 8, 8);
        run.add({a, a});
        QWidget* viewport = run.form->ListView1->viewport();
        const QPoint row = run.form->ListView1->visualRect(run.form->fileList().index(0)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, row);
        QList<Qt::CursorShape> shapes;
        QObject::connect(run.form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value > 0) {
                shapes << viewport->cursor().shape();
            }
        });
        run.form->PushButton2->click();
        QCOMPARE(shapes, QList<Qt::CursorShape>({Qt::WaitCursor, Qt::WaitCursor}));
        QVERIFY(viewport->cursor().shape() != Qt::WaitCursor);
    }

    void aKilledWorkerCostsOneCall() {
        RunFixture run;
        const QString a =
            WritePsd(run.out.path(), QStringLiteral("a.psd"), psd::ColorMode::RGB, 8, 30, 20);
        const QString b =
            WritePsd(run.out.path(), QStringLiteral("b.psd"), psd::ColorMode::RGB, 8, 30, 20);
        run.add({a, b});
        run.form->PushButton2->click();  // starts the worker
        run.test.prompts.messages.clear();
        bool killed = false;
        QTimer::singleShot(0, run.form, [&] {
            // The run is letting events run before its first file: end the worker under it.
            const qint64 pid = run.test.imageLibrary->workerProcessId();
            killed = pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
        });
        run.form->PushButton2->click();
        QVERIFY(killed);
        const QList<ShownMessage> reports = run.test.prompts.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].text.startsWith(
                     QStringLiteral("The image library stopped: it crashed (signal 9)\r\n")),
                 qPrintable(reports[0].text));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QVERIFY(QFile::exists(run.out.filePath(QStringLiteral("b.jpg"))));
        QVERIFY(!QImage(run.out.filePath(QStringLiteral("a.jpg"))).isNull() ||
                !QFile::exists(run.out.filePath(QStringLiteral("a.jpg"))));
    }

    // A document that needs more memory than the worker may take fails its
    // load as "Out of memory" (error 7), whether our check of the document or
    // the library runs out; the next file converts in a fresh worker.
    void aDocumentBeyondTheMemoryLimitCostsThatFile_data() {
        QTest::addColumn<quint32>("profileBytes");
        QTest::addColumn<quint32>("side");
        QTest::newRow("a huge colour profile") << quint32(1u << 30) << quint32(4);
        QTest::newRow("a huge picture") << quint32(0) << quint32(30000);
    }
    void aDocumentBeyondTheMemoryLimitCostsThatFile() {
        QFETCH(quint32, profileBytes);
        QFETCH(quint32, side);
        qputenv("JOPALITE_HELPER_MEMORY_MB", "256");
        const auto unset = qScopeGuard([] { qunsetenv("JOPALITE_HELPER_MEMORY_MB"); });
        if (HelperMemoryLimit() == 0) {
            QSKIP("this build runs its helpers without a memory limit");
        }
        RunFixture run;
        QTemporaryDir sources;
        const QString huge = sources.filePath(QStringLiteral("huge.psd"));
        QVERIFY(WriteOversizedDocument(huge, profileBytes, side, side));
        run.add({huge, WritePsd(sources.path(), QStringLiteral("good.psd"), psd::ColorMode::RGB, 8,
                                9, 9)});
        run.form->PushButton2->click();
        const QList<ShownMessage> reports = run.test.prompts.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].text.startsWith(QStringLiteral("Out of memory\r\n")),
                 qPrintable(reports[0].text));
        QVERIFY(reports[0].text.contains(QStringLiteral("at line 164\r")));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"good.jpg"});
    }

    // A worker stopped in the middle of the run falls silent: its call
    // counts as hung after the silence limit, not the call's two minutes.
    void aStoppedWorkerCountsAsHung() {
        RunFixture run;
        const QStringList sources =
            run.writeSmall({QStringLiteral("a.psd"), QStringLiteral("b.psd")});
        run.add(sources);
        run.form->PushButton2->click();  // starts the worker
        run.test.prompts.messages.clear();
        qint64 stopped = 0;
        QTimer::singleShot(0, run.form, [&] {
            stopped = run.test.imageLibrary->workerProcessId();
            ::kill(pid_t(stopped), SIGSTOP);
        });
        QElapsedTimer clock;
        clock.start();
        run.form->PushButton2->click();
        QVERIFY(stopped > 0);
        QCOMPARE(::kill(pid_t(stopped), 0), -1);  // ended and collected
        const QList<ShownMessage> reports = run.test.prompts.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].text.startsWith(QStringLiteral(
                     "The image library stopped: it hung (no sign of work for 10 seconds)")),
                 qPrintable(reports[0].text));
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QVERIFY(QFile::exists(run.out.filePath(QStringLiteral("b.jpg"))));
    }

    // A path that holds a NUL would reach the library cut short, naming
    // another file: it is refused instead.
    void aPathWithANulIsRefused_data() {
        QTest::addColumn<bool>("load");
        QTest::newRow("load") << true;
        QTest::newRow("save") << false;
    }
    void aPathWithANulIsRefused() {
        QFETCH(bool, load);
        QTemporaryDir dir;
        const QString good =
            WritePsd(dir.path(), QStringLiteral("good.psd"), psd::ColorMode::RGB, 8, 9, 9);
        RecordingPump pump;
        WorkerImageLibrary library(TestWindow::WorkerProgram(), QStringLiteral("libIL.so.1"), pump);
        library.ilInit();
        library.ilBindImage(library.ilGenImages());
        const QString nul = QString(QChar(0)) + QStringLiteral("more");
        try {
            if (load) {
                library.ilLoadImage(good + nul);
            } else {
                QVERIFY(library.ilLoadImage(good));
                library.ilSaveImage(dir.filePath(QStringLiteral("a.jpg")) + nul,
                                    dir.filePath(QStringLiteral(".a.tmp")));
            }
            QFAIL("a path with a NUL must fail the call");
        } catch (const StepFailure& failure) {
            QCOMPARE(failure.number(), long(kBadFileName));
            QVERIFY2(failure.description().contains(QStringLiteral("NUL")),
                     qPrintable(failure.description()));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"good.psd"});
    }

    void withoutTheLibraryEveryStepIsReported() {
        TestWindow test;
        test.imageLibraryName = QStringLiteral("libIL-not-installed.so.1");
        Form1& form = test.load();
        QTemporaryDir out;
        form.Text1->setText(out.path());
        form.fileList().Append(
            WritePsd(out.path(), QStringLiteral("a.psd"), psd::ColorMode::RGB, 8, 4, 4));
        form.PushButton2->click();
        QStringList lines;
        for (const ShownMessage& report : test.prompts.errorReports()) {
            QVERIFY(report.text.startsWith(
                QStringLiteral("libIL-not-installed.so.1: cannot open shared object file")));
            lines << report.text.section(QStringLiteral("at line "), 1)
                         .section(QLatin1Char('\r'), 0, 0);
        }
        QCOMPARE(lines, QStringList({"104", "160", "162", "164", "172"}));
        QCOMPARE(test.prompts.messages.last().text, QStringLiteral("Failed to convert."));
        QVERIFY(QDir(out.path()).entryList({"*.jpg"}, QDir::Files).isEmpty());
    }

    void theOutputFolderRemovedDuringTheRun() {
        RunFixture run;
        QTemporaryDir sources;
        const QString a =
            WritePsd(sources.path(), QStringLiteral("a.psd"), psd::ColorMode::RGB, 8, 8, 8);
        const QString b =
            WritePsd(sources.path(), QStringLiteral("b.psd"), psd::ColorMode::RGB, 8, 8, 8);
        run.add({a, b});
        QObject::connect(run.form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value == 50) {
                QDir(run.out.path()).removeRecursively();
            }
        });
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Failed to convert."});
        QVERIFY(run.test.prompts.errorReports().isEmpty());
        QVERIFY(!QFileInfo::exists(run.out.path()));
    }

    void theAutomationMethodWithoutItsServerConvertsNothing() {
        RunFixture run;
        run.add({WritePsd(run.out.path(), QStringLiteral("a.psd"), psd::ColorMode::RGB, 8, 8, 8)});
        run.form->Option2->click();
        QVERIFY(run.form->Option2->isChecked());
        QVERIFY(run.form->Frame2->isEnabled());
        QCOMPARE(run.plainMessages().size(), 1);
        QVERIFY(run.plainMessages()[0].startsWith(
            QStringLiteral("Photoshop is not installed on this computer.")));
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages().size(), 2);
        QCOMPARE(run.plainMessages()[1], run.plainMessages()[0]);
        QCOMPARE(run.form->ProgressBar1->text(), QStringLiteral("Progress Bar"));
        QVERIFY(!QFile::exists(run.out.filePath(QStringLiteral("a.jpg"))));
        // The run is over: the next click is a run of its own again.
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages().size(), 3);
    }

    // Closing the window ends the program at once: the run stops where it
    // stands, without its summary.
    void closingTheWindowStopsTheRun() {
        RunFixture run;
        QStringList rows;
        for (int i = 0; i < 3; ++i) {
            rows << WritePsd(run.out.path(), QStringLiteral("c%1.psd").arg(i), psd::ColorMode::RGB,
                             8, 8, 8);
        }
        run.add(rows);
        run.form->show();
        QObject::connect(run.form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value > 0 && value < 50) {
                QTimer::singleShot(0, run.form, [&] { run.form->close(); });
            }
        });
        run.form->PushButton2->click();
        QVERIFY(run.plainMessages().isEmpty());
        QVERIFY(run.test.prompts.errorReports().isEmpty());
        QVERIFY(!QFile::exists(run.out.filePath(QStringLiteral("c2.jpg"))));
    }

    // Closing the window in the middle of a save: the worker is told to end
    // (continued first when it is stopped), the temporary file goes, and the
    // program can end within two seconds of the close.
    void closingDuringASaveLeavesNothingBehind_data() {
        QTest::addColumn<bool>("stopTheWorker");
        QTest::newRow("the save is running") << false;
        QTest::newRow("the worker is stopped") << true;
    }
    void closingDuringASaveLeavesNothingBehind() {
        QFETCH(bool, stopTheWorker);
        QTemporaryDir sources;
        const QString document = WritePsd(sources.path(), QStringLiteral("large.psd"),
                                          psd::ColorMode::RGB, 8, 3000, 2000);
        RunFixture run;
        run.add({document});
        run.form->show();
        const ClosedDuringSave closing = CloseWhenTheSaveBegins(
            *run.form, run.out.path(), [&] { return run.test.imageLibrary->workerProcessId(); },
            stopTheWorker);
        QVERIFY(closing.closed);
        QVERIFY2(closing.closeToReturn < 2000, qPrintable(QString::number(closing.closeToReturn)));
        QVERIFY(closing.helper > 0);
        QCOMPARE(::kill(pid_t(closing.helper), 0), -1);  // ended and collected
        QCOMPARE(run.outputFiles(), QStringList());
        QVERIFY(run.plainMessages().isEmpty());
        QVERIFY(run.test.prompts.errorReports().isEmpty());
    }

    // Stand-ins for a worker that hangs, exits or is not there: each costs the call.
    void aWorkerThatStopsCostsTheCall_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("why");
        QTest::newRow("hangs") << "/bin/sleep"
                               << "infinity"
                               << "The image library stopped: no answer";
        QTest::newRow("exits") << "/bin/true"
                               << ""
                               << "The image library stopped: it exited with code 0";
        QTest::newRow("missing") << "/nonexistent/worker"
                                 << ""
                                 << "The image library stopped: the worker";
        // A helper that ran out of memory where it could not answer ends so.
        QTest::newRow("ends out of memory") << "/bin/sh"
                                            << "exit-86.sh"
                                            << "Out of memory";
    }
    void aWorkerThatStopsCostsTheCall() {
        QFETCH(QString, program);
        QFETCH(QString, argument);
        QFETCH(QString, why);
        QTemporaryDir scripts;
        if (argument.endsWith(QLatin1String(".sh"))) {
            argument = scripts.filePath(argument);
            WriteBytes(argument, "exit 86\n");
        }
        RecordingPump pump;
        WorkerImageLibrary library(program, argument, pump, 300);
        QElapsedTimer clock;
        clock.start();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                library.ilInit();
                QFAIL("a worker that stops must fail the call");
            } catch (const StepFailure& failure) {
                QVERIFY2(failure.description().startsWith(why), qPrintable(failure.description()));
            }
            QCOMPARE(library.workerProcessId(), 0);
        }
        QVERIFY(clock.elapsed() < 5000);
    }
};

QTEST_MAIN(ConversionTest)
#include "tst_conversion.moc"
