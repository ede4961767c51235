// The automation method end to end: the real window, the automation client
// and our own automation server, registered for the test in a file of its own.
#include "CloseDuringSave.h"
#include "FileList.h"
#include "ImageCompare.h"
#include "JpegFile.h"
#include "LayerFixtures.h"
#include "NoisyPsd.h"
#include "OversizedDocument.h"
#include "PsdWriter.h"
#include "TestServices.h"
#include "TracedProcess.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

QString ServerProgram() {
    return qEnvironmentVariable("JOPALITE_BIN_DIR") + QStringLiteral("/jopalite-automation-server");
}

const QString kNotInstalled = QStringLiteral(
    "Photoshop is not installed on this computer. You need to have it installed to use this "
    "software without error. Unfortunately due to changes made by Adobe, this software does not "
    "work with Photoshop CC");

QString WritePsd(const QString& path, psd::ColorMode mode, int width, int height, int version = 1) {
    psd::Document document;
    document.version = version;
    document.mode = mode;
    document.width = width;
    document.height = height;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The quantisation tables libjpeg-turbo itself makes at a quality.
std::vector<std::vector<unsigned>> LibjpegTables(int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    std::vector<std::vector<unsigned>> tables;
    for (int t = 0; t < 2; ++t) {
        tables.emplace_back(info.quant_tbl_ptrs[t]->quantval,
                            info.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
    }
    jpeg_destroy_compress(&info);
    return tables;
}

// A window whose automation client finds our server registered, with the
// automation method chosen and a fresh output folder.
struct AutomationRun {
    TestWindow test;
    QTemporaryDir out;
    QTemporaryDir sources;
    Form1* form = nullptr;

    explicit AutomationRun(const QString& registration = ServerProgram(),
                           int callTimeoutMs = 120000) {
        test.callTimeoutMs = callTimeoutMs;
        if (!registration.isNull()) {
            QFile file(test.registrationFile());
            if (file.open(QIODevice::WriteOnly)) {
                file.write("# written by the test\nPhotoshop.Application = " +
                           QFile::encodeName(registration) + '\n');
            }
        }
        form = &test.load();
        form->Text1->setText(out.path());
    }
    void choose() { form->Option2->click(); }
    QString source(const QString& name) const { return sources.filePath(name); }
    QString target(const QString& base) const { return out.filePath(base + ".jpg"); }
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
    // The line each error report names, in order.
    QStringList reportedLines() const {
        QStringList lines;
        for (const ShownMessage& report : test.prompts.errorReports()) {
            lines << report.text.section(QStringLiteral("at line "), 1)
                         .section(QLatin1Char('\r'), 0, 0);
        }
        return lines;
    }
    QStringList outputFiles() const {
        return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

class AutomationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFile::exists(ServerProgram())) {
            QSKIP("the automation server is not known to this run");
        }
    }

    // The slider's quality reaches the JPEG: libjpeg-turbo's own tables at
    // 45 + 5 x level, full colour resolution from level 7 up, and the sRGB
    // profile the run asks for.
    void theSlidersQualityReachesTheJpeg_data() {
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("lumaSampling");
        QTest::newRow("85% is level 8") << 85 << 85 << 1;
        QTest::newRow("100% is level 10") << 100 << 95 << 1;
        QTest::newRow("50% is level 5") << 50 << 70 << 2;
    }
    void theSlidersQualityReachesTheJpeg() {
        QFETCH(int, slider);
        QFETCH(int, quality);
        QFETCH(int, lumaSampling);
        AutomationRun run;
        run.choose();
        run.form->Slider1->setValue(slider);
        run.add({WritePsd(run.source("picture.psd"), psd::ColorMode::RGB, 40, 30)});
        run.form->PushButton2->click();
        QCOMPARE(run.reportedLines(), QStringList());
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"picture.jpg"});
        const jpegfile::Jpeg header = jpegfile::Read(run.target("picture"));
        QVERIFY(header.read);
        QCOMPARE(header.tables, LibjpegTables(quality));
        QCOMPARE(header.lumaSampling, lumaSampling);
        QVERIFY(!header.profile.empty());
    }

    // Documents the image library cannot read: a PSB and a CMYK document.
    void documentsTheImageLibraryCannotReadConvert() {
        AutomationRun run;
        run.choose();
        const QString psb = WritePsd(run.source("large.psb"), psd::ColorMode::RGB, 33, 21, 2);
        const QString cmyk = WritePsd(run.source("print.psd"), psd::ColorMode::CMYK, 25, 17);
        run.add({psb, cmyk});
        run.form->PushButton2->click();
        QCOMPARE(run.reportedLines(), QStringList());
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList({"large.jpg", "print.jpg"}));
        QVERIFY(IsCompleteJpeg(run.target("large")));
        QCOMPARE(QImage(run.target("large")).size(), QSize(33, 21));
        QCOMPARE(QImage(run.target("print")).size(), QSize(25, 17));
    }

    // A document saved without its composite image is refused at Open with
    // the engine's reason; its SaveAs and Close find no document; the next
    // file converts.
    void aDocumentWithoutItsCompositeCostsThatFile() {
        AutomationRun run;
        run.choose();
        psd::Document layered;
        layered.width = 6;
        layered.height = 4;
        psd::PaintTestPicture(layered);
        psd::MarkWithoutComposite(layered);
        QVERIFY(psd::WriteFile(layered, run.source("layered.psd")));
        run.add({run.source("layered.psd"),
                 WritePsd(run.source("good.psd"), psd::ColorMode::RGB, 9, 9)});
        run.form->PushButton2->click();
        QCOMPARE(run.reportedLines(), QStringList({"182", "194", "198"}));
        QVERIFY(run.test.prompts.errorReports()[0].text.startsWith(
            QStringLiteral("This document was saved without a composite image")));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"good.jpg"});
    }

    // One saved without its composite but with a layer of plain pixels is
    // rendered from it, as the server shows it: the JPEG holds the layer.
    void aDocumentWithoutItsCompositeIsRenderedFromItsLayers() {
        AutomationRun run;
        run.choose();
        psd::Document layered;
        layered.width = 6;
        layered.height = 4;
        psd::PaintTestPicture(layered);
        psd::MarkWithoutComposite(layered);
        const psd::Layer black = jopalite::testing::Solid({0, 0, 4, 6}, {0.0, 0.0, 0.0}, 1.0);
        layered.layers.push_back(black);
        QVERIFY(psd::WriteFile(layered, run.source("layered.psd")));
        run.add({run.source("layered.psd")});
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"layered.jpg"});
        const QImage picture(run.target("layered"));
        QCOMPARE(picture.size(), QSize(6, 4));
        QVERIFY(qGray(picture.pixel(3, 2)) < 8);
    }

    // Not installed: the message once when the method is chosen and once per
    // run, and nothing else.
    void withoutAServerOnlyTheNotInstalledMessageShows_data() {
        QTest::addColumn<QString>("registration");
        QTest::newRow("no registration") << QString();
        QTest::newRow("a registered program that is missing") << QStringLiteral("no-such-server");
        QTest::newRow("a registered program that never answers") << QStringLiteral("silent.sh");
        QTest::newRow("a registered program that closes its output") << QStringLiteral("deaf.sh");
        QTest::newRow("a registered program that ends at once") << QStringLiteral("/bin/true");
    }
    void withoutAServerOnlyTheNotInstalledMessageShows() {
        QFETCH(QString, registration);
        AutomationRun run(registration);
        // One never answers; the other reads on with its output closed.
        for (const auto& [name, script] :
             {std::pair<QString, QByteArray>{"silent.sh", "#!/bin/sh\nexec sleep 60\n"},
              {"deaf.sh", "#!/bin/sh\nexec cat >/dev/null\n"}}) {
            QFile file(QFileInfo(run.test.registrationFile()).dir().filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(script);
            file.close();
            file.setPermissions(file.permissions() | QFile::ExeOwner);
        }
        run.add({WritePsd(run.source("a.psd"), psd::ColorMode::RGB, 8, 8)});
        run.choose();
        QCOMPARE(run.plainMessages(), QStringList{kNotInstalled});
        run.form->PushButton2->click();
        QCOMPARE(run.plainMessages(), QStringList({kNotInstalled, kNotInstalled}));
        QCOMPARE(run.reportedLines(), QStringList());
        QCOMPARE(run.form->ProgressBar1->text(), QStringLiteral("Progress Bar"));
        QVERIFY(run.outputFiles().isEmpty());
    }

    // A server killed while it writes a JPEG costs that file's SaveAs and
    // Close; nothing half-written stays, and quit finds nothing left to end.
    void aServerKilledMidFileCostsThatFile() {
        AutomationRun run;
        run.choose();
        run.add({WritePsd(run.source("small.psd"), psd::ColorMode::RGB, 9, 9),
                 WriteNoisyPsd(run.source("big.psd"), 3000, 2000)});
        bool killed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The server's temporary JPEG appears as its SaveAs begins; once
            // the small one is in place, the one being written is the big one's
            // (the small one's is there a moment too, while it goes to the disk).
            const QDir out(run.out.path());
            if (!killed && out.exists(QStringLiteral("small.jpg")) &&
                !out.entryList({".jopalite-*"}, QDir::Files | QDir::Hidden).isEmpty()) {
                const qint64 pid = run.test.automation->serverProcessId();
                killed = pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
            }
        });
        watch.start(1);
        run.form->PushButton2->click();
        QVERIFY(killed);
        QCOMPARE(run.reportedLines(), QStringList({"194", "198"}));
        QVERIFY2(run.test.prompts.errorReports()[0].text.startsWith(
                     QStringLiteral("The automation server stopped: it crashed (signal 9)")),
                 qPrintable(run.test.prompts.errorReports()[0].text));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"small.jpg"});
    }

    // A server that hangs in Open costs that call after the bounded wait; the
    // save options are made in a fresh server, SaveAs and Close find no
    // document, and the next file converts.
    void aServerThatHangsInOpenCostsThatFile() {
        AutomationRun run(ServerProgram(), 1500);
        run.choose();
        run.add({WritePsd(run.source("first.psd"), psd::ColorMode::RGB, 9, 9),
                 WritePsd(run.source("second.psd"), psd::ColorMode::RGB, 9, 9)});
        qint64 stopped = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The run has set its progress for the first file: its server stops.
            if (stopped == 0 && run.form->ProgressBar1->value() > 0) {
                stopped = run.test.automation->serverProcessId();
                ::kill(pid_t(stopped), SIGSTOP);
            }
        });
        watch.start(0);
        run.form->PushButton2->click();
        QVERIFY(stopped > 0);
        QCOMPARE(::kill(pid_t(stopped), 0), -1);  // ended and collected
        QCOMPARE(run.reportedLines(), QStringList({"182", "194", "198"}));
        const QList<ShownMessage> reports = run.test.prompts.errorReports();
        QVERIFY2(reports[0].text.startsWith(
                     QStringLiteral("The automation server stopped: no answer within 1.5 seconds")),
                 qPrintable(reports[0].text));
        QVERIFY(reports[1].text.startsWith(
            QStringLiteral("Object variable or With block variable not set")));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"second.jpg"});
    }

    // A server stopped in the middle of a save falls silent, and one whose
    // converting thread alone is frozen sends notes whose work count stands
    // still: either way the call counts as hung after the silence limit, not
    // the ten-minute last resort, and the next file converts in a fresh server.
    void aServerStoppedMidSaveCountsAsHung_data() {
        QTest::addColumn<bool>("freeze");
        QTest::newRow("stopped") << false;
        QTest::newRow("converting thread frozen") << true;
    }
    void aServerStoppedMidSaveCountsAsHung() {
        QFETCH(bool, freeze);
        AutomationRun run(ServerProgram(), 600000);
        run.choose();
        run.add({WriteNoisyPsd(run.source("big.psd"), 3000, 2000),
                 WritePsd(run.source("small.psd"), psd::ColorMode::RGB, 9, 9)});
        qint64 stopped = 0;
        bool traced = false;
        std::thread tracer;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (stopped == 0 && !QDir(run.out.path())
                                     .entryList({".jopalite-*"}, QDir::Files | QDir::Hidden)
                                     .isEmpty()) {
                stopped = run.test.automation->serverProcessId();
                const pid_t id = pid_t(stopped);
                // Only the server's main thread, the one converting, stops.
                traced = freeze && ::ptrace(PTRACE_SEIZE, id, nullptr, nullptr) == 0 &&
                         ::ptrace(PTRACE_INTERRUPT, id, nullptr, nullptr) == 0;
                if (!traced) {
                    ::kill(id, SIGSTOP);
                    return;
                }
                tracer = jopalite::testing::ReapTraced(id);
            }
        });
        watch.start(1);
        QElapsedTimer clock;
        clock.start();
        run.form->PushButton2->click();
        const qint64 took = clock.elapsed();
        if (tracer.joinable()) {
            tracer.join();
        }
        QVERIFY(stopped > 0);
        QCOMPARE(::kill(pid_t(stopped), 0), -1);  // ended and collected
        QCOMPARE(run.reportedLines(), QStringList({"194", "198"}));
        const QString report = run.test.prompts.errorReports()[0].text;
        QVERIFY2(report.startsWith(QStringLiteral(
                     "The automation server stopped: it hung (no sign of work for 10 seconds)")),
                 qPrintable(report));
        // Ten seconds of silence, not the call's limit of ten minutes.
        QVERIFY2(took < 60000, qPrintable(QString::number(took)));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"small.jpg"});
        if (freeze && !traced) {
            QSKIP("threads cannot be stopped one by one here (no ptrace); stopped instead");
        }
    }

    // A save that goes slowly but goes on is not cut off, however long it
    // stays quiet between rows: the server's notes show it at work. Here the
    // server runs a few milliseconds at a time, and the silence limit is
    // short, so the save lasts several silence limits.
    void aSlowSaveThatGoesOnIsNotCutOff() {
        AutomationRun run;
        run.test.silenceMs = 2000;
        run.choose();
        run.add({WriteNoisyPsd(run.source("big.psd"), 3000, 2000)});
        qint64 server = 0;
        bool held = false;
        QElapsedTimer phase;
        QElapsedTimer save;
        QTimer throttle;
        QObject::connect(&throttle, &QTimer::timeout, [&] {
            if (server == 0) {
                if (QDir(run.out.path())
                        .entryList({".jopalite-*"}, QDir::Files | QDir::Hidden)
                        .isEmpty()) {
                    return;
                }
                server = run.test.automation->serverProcessId();
                save.start();
                phase.start();
            }
            // Stopped for 300 ms, then let run for 3 ms.
            if (held ? phase.elapsed() >= 300 : phase.elapsed() >= 3) {
                held = !held;
                ::kill(pid_t(server), held ? SIGSTOP : SIGCONT);
                phase.restart();
            }
        });
        throttle.start(1);
        run.form->PushButton2->click();
        throttle.stop();
        if (held) {
            ::kill(pid_t(server), SIGCONT);
        }
        QVERIFY(server > 0);
        const qint64 took = save.elapsed();
        QVERIFY2(took > 2 * run.test.silenceMs, qPrintable(QString::number(took)));
        QCOMPARE(run.reportedLines(), QStringList());
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"big.jpg"});
        QVERIFY(IsCompleteJpeg(run.target("big")));
    }

    // A document that needs more memory than the server may take fails its
    // Open as "Out of memory" (error 7); the next file converts.
    void aDocumentBeyondTheMemoryLimitCostsThatFile() {
        qputenv("JOPALITE_HELPER_MEMORY_MB", "256");
        const auto unset = qScopeGuard([] { qunsetenv("JOPALITE_HELPER_MEMORY_MB"); });
        if (HelperMemoryLimit() == 0) {
            QSKIP("this build runs its helpers without a memory limit");
        }
        AutomationRun run;
        run.choose();
        QVERIFY(WriteOversizedDocument(run.source("huge.psd"), 1u << 30, 4, 3));
        run.add(
            {run.source("huge.psd"), WritePsd(run.source("good.psd"), psd::ColorMode::RGB, 9, 9)});
        run.form->PushButton2->click();
        QCOMPARE(run.reportedLines(), QStringList({"182", "194", "198"}));
        const QString report = run.test.prompts.errorReports()[0].text;
        QVERIFY2(report.startsWith(QStringLiteral("Out of memory\r\n")), qPrintable(report));
        QCOMPARE(run.plainMessages(), QStringList{"Done."});
        QCOMPARE(run.outputFiles(), QStringList{"good.jpg"});
    }

    // Closing the window ends the program at once: the server goes with the
    // run, and so does the JPEG it was writing.
    void closingDuringASaveLeavesNothingBehind_data() {
        QTest::addColumn<bool>("stopTheServer");
        QTest::newRow("the save is running") << false;
        QTest::newRow("the server is stopped") << true;
    }
    void closingDuringASaveLeavesNothingBehind() {
        QFETCH(bool, stopTheServer);
        AutomationRun run;
        run.choose();
        run.add({WriteNoisyPsd(run.source("big.psd"), 3000, 2000)});
        run.form->show();
        const ClosedDuringSave closing = CloseWhenTheSaveBegins(
            *run.form, run.out.path(), [&] { return run.test.automation->serverProcessId(); },
            stopTheServer);
        QVERIFY(closing.closed);
        QVERIFY2(closing.closeToReturn < 2000, qPrintable(QString::number(closing.closeToReturn)));
        QVERIFY(closing.helper > 0);
        QCOMPARE(::kill(pid_t(closing.helper), 0), -1);  // ended and collected
        QCOMPARE(run.outputFiles(), QStringList());
        QVERIFY(run.plainMessages().isEmpty());
        QCOMPARE(run.reportedLines(), QStringList());
    }
};

QTEST_MAIN(AutomationTest)
#include "tst_automation.moc"
