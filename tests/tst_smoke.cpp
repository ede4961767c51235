// Starts the real executable on the offscreen platform, finds its window and
// closes it; closing the window must end the program.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class SmokeTest : public QObject {
    Q_OBJECT

private slots:
    void startsShowsItsWindowAndEndsWhenClosed() {
        const QString program =
            qEnvironmentVariable("JOPALITE_BIN_DIR") + QStringLiteral("/jopalite");
        const QString probe = qEnvironmentVariable("JOPALITE_WINDOW_PROBE");
        if (!QFile::exists(program) || !QFile::exists(probe)) {
            QSKIP("the built program or the window probe is not known to this run");
        }
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        // The dynamic loader splits LD_PRELOAD at spaces and has no way to escape
        // them, so a checkout under "My Projects" would lose the probe: it is named
        // bare and found through LD_LIBRARY_PATH, whose entries may hold spaces.
        const QFileInfo probeFile(probe);
        const QString libraryPath = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
        environment.insert(
            QStringLiteral("LD_LIBRARY_PATH"),
            probeFile.absolutePath() +
                (libraryPath.isEmpty() ? QString() : QLatin1Char(':') + libraryPath));
        environment.insert(QStringLiteral("LD_PRELOAD"), probeFile.fileName());
        // A sanitizer build would otherwise refuse the preloaded probe.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":verify_asan_link_order=0"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, {});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        const bool ended = process.waitForFinished(60000);
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ended, qPrintable(QStringLiteral("did not end after its window closed\n") +
                                   output + errors));
        QVERIFY2(output.contains(QStringLiteral("probe: found window \"Jopalite\" 536x550")),
                 qPrintable(output + errors));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // The first start stores the default output folder.
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("config/Veldmark/Jopalite.ini"))));
    }
};

QTEST_GUILESS_MAIN(SmokeTest)
#include "tst_smoke.moc"
