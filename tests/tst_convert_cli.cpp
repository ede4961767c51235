// jopalite-convert end to end: the real program, its real workers and real
// documents from our own PSD writer, run as a person or a script runs it.
#include "JpegFile.h"
#include "LayerFixtures.h"
#include "NoisyPsd.h"
#include "OversizedDocument.h"
#include "PsdWriter.h"
#include "TracedProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

using jopalite::testing::WriteOversizedDocument;

namespace {

// The program's path, built from JOPALITE_BIN_DIR in the test's own environment. With the variable
// unset it becomes /jopalite-convert at the root, so every run would fail to start.
QString Program() {
    return qEnvironmentVariable("JOPALITE_BIN_DIR") + QStringLiteral("/jopalite-convert");
}

// Writes a document of the given size, mode and depth through the PSD writer. It paints the
// writer's test picture, uses RLE compression and makes any missing parent folders first. It
// returns the path so a caller can keep it in one expression. A failed write ends the whole test
// binary through qFatal rather than only the current test.
QString WritePsd(const QString& path, int width, int height,
                 psd::ColorMode mode = psd::ColorMode::RGB, int depth = 8) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    psd::Document document;
    document.width = width;
    document.height = height;
    document.mode = mode;
    document.depth = depth;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The size a JPEG states in its frame header; (-1, -1) for no JPEG.
QSize JpegSize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {-1, -1};
    }
    const QByteArray bytes = file.readAll();
    // A stream that does not both begin with the start-of-image marker and end with end-of-image
    // counts as no JPEG, so a file cut short by truncate gives (-1, -1).
    if (!bytes.startsWith("\xff\xd8") || !bytes.endsWith("\xff\xd9")) {
        return {-1, -1};
    }
    // Walks segment by segment from just past the start marker. Each segment begins with 0xff, a
    // marker byte and a two-byte big-endian length that counts itself but not the marker. The step
    // is 2 + length, so a segment of length 16 at offset 2 moves the walk to offset 20.
    for (qsizetype at = 2; at + 9 < bytes.size();) {
        // A byte other than 0xff where a segment must start means the walk has left the headers,
        // for instance into scan data, and gives no size.
        if (uchar(bytes[at]) != 0xff) {
            return {-1, -1};
        }
        const uchar marker = uchar(bytes[at + 1]);
        const int length = uchar(bytes[at + 2]) << 8 | uchar(bytes[at + 3]);
        // Only these two frame markers are read; a frame under any other marker is stepped over
        // like any other segment.
        if (marker == 0xc0 || marker == 0xc1) {
            // After the length come one precision byte, then the height, then the width, each
            // big-endian. A 30 by 20 frame holds 00 14 at +5 and 00 1e at +7, returned width first
            // as QSize(30, 20).
            return {uchar(bytes[at + 7]) << 8 | uchar(bytes[at + 8]),
                    uchar(bytes[at + 5]) << 8 | uchar(bytes[at + 6])};
        }
        at += 2 + length;
    }
    return {-1, -1};
}

// Every file below folder, hidden ones too, relative to it, sorted.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    // QDir::Hidden matters: without it temporary files and dotted names would be missed, and the
    // tests rely on this listing to prove nothing stray is left in an output folder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(folder).relativeFilePath(it.next()));
    }
    // Sorting makes the list comparable with a literal whatever order the file system yields its
    // entries in.
    files.sort();
    return files;
}

// The files below folder whose relative path contains ".jopalite-", the name the tests take for
// the program's temporary files; empty when none are left.
QStringList Temporaries(const QString& folder) {
    return FilesBelow(folder).filter(QStringLiteral(".jopalite-"));
}

// The processes whose parent is pid.
QList<qint64> ChildrenOf(qint64 pid) {
    QList<qint64> children;
    // Every numeric entry in /proc is a process. Entries that vanish or cannot be opened between
    // listing and reading are skipped, so the result is a snapshot.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // The command name in parentheses can itself hold spaces and ')', so the split starts two
        // bytes after the last ')'. For "1234 (jopalite convert) S 1200 ..." field 0 is the state
        // S and field 1 is the parent 1200.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid) {
            children.append(candidate);
        }
    }
    return children;
}

// What a finished run left behind: its exit code, its standard output as raw bytes (JSON lines or
// dry-run listings) and its standard error decoded as UTF-8. exitCode stays -1 unless the process
// exited normally.
struct Finished {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// Runs the program in a process group of its own, as a shell runs a command.
class Run {
public:
    // Starts the program at once and hands it all of input. When folder is given it becomes the
    // working directory, so relative arguments resolve there.
    explicit Run(const QStringList& arguments, const QByteArray& input = {},
                 const QString& program = Program(), const QString& folder = {}) {
        // Runs in the child before exec and gives it a process group of its own whose id equals
        // its pid. kill(-pid, ...) then reaches the program and its workers but never the test
        // runner.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        if (!folder.isEmpty()) {
            process.setWorkingDirectory(folder);
        }
        process.start(program, arguments);
        // A program that cannot start ends the whole test binary, since every later check would
        // fail for the same reason.
        if (!process.waitForStarted()) {
            qFatal("cannot start %s", qPrintable(Program()));
        }
        process.write(input);
        // Closing the write channel gives the program end of file even when input is empty, so a
        // source of "-" sees an empty list instead of waiting.
        process.closeWriteChannel();
    }
    Finished finish() {
        // Waits two minutes at most. A run still going then is killed, and the crash exit that
        // follows makes exitCode -1, so a hang fails the caller's status check instead of blocking
        // the suite.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        Finished done;
        // Only a normal exit reports its code; a program killed by a signal yields -1. An expected
        // 130 or 143 therefore proves the program handled the signal and exited with that status
        // itself.
        done.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        done.out = process.readAllStandardOutput();
        done.err = QString::fromUtf8(process.readAllStandardError());
        return done;
    }
    // Waits until a worker is writing a JPEG under its temporary name in
    // folder (not the empty probe of the folder's letter case).
    bool waitForSave(const QString& folder) {
        QElapsedTimer clock;
        clock.start();
        // Polls about once a millisecond for up to a minute and gives up as soon as the program
        // stops running; false means no save was seen.
        while (clock.elapsed() < 60000 && process.state() == QProcess::Running) {
            // The JPEG's header is written as its save begins.
            for (const QString& name : Temporaries(folder)) {
                // A size above zero tells a JPEG under way apart from the probe file named above,
                // which stays empty.
                if (QFileInfo(folder + QLatin1Char('/') + name).size() > 0) {
                    return true;
                }
            }
            QTest::qWait(1);
        }
        return false;
    }
    // Public so that tests can read the program's process id and signal it directly.
    QProcess process;
};

// Starts the program with arguments and input and waits for it to end, for checks that need
// nothing from the run while it goes.
Finished Convert(const QStringList& arguments, const QByteArray& input = {}) {
    return Run(arguments, input).finish();
}

// Runs a bash script, with the program as $P: for arguments that are not
// UTF-8 (printf makes their bytes) and for pipes.
Finished Shell(const QString& script, const QString& folder = {}) {
    // bash -c takes the word after the script as $0, so the program path is what the scripts below
    // quote as "$0". folder becomes the working directory, which lets scripts name sources and
    // output relatively.
    return Run({"-c", script, Program()}, {}, QStringLiteral("/bin/bash"), folder).finish();
}

// The names in a folder as the bytes they are, sorted.
QList<QByteArray> NamesIn(const QByteArray& folder) {
    QList<QByteArray> names;
    // readdir gives names as raw bytes, which QDir would decode. A folder that cannot be opened
    // yields an empty list, so a missing output folder never equals an expected one.
    DIR* listing = ::opendir(folder.constData());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(name);
        }
    }
    ::closedir(listing);
    // Sorted bytewise, so "bad\xffname.jpg" comes before "in\xfd.jpg" because 'b' is below 'i'.
    std::sort(names.begin(), names.end());
    return names;
}

// Removes a tree QTemporaryDir cannot: names that are not UTF-8, paths
// past 4,096 bytes (rm walks folder by folder).
struct RemovedWithRm {
    QString path;
    // Runs at destruction. Declared after the QTemporaryDir it lives in, it is destroyed first, so
    // rm has cleared the tree before QTemporaryDir's own removal runs.
    ~RemovedWithRm() { QProcess::execute(QStringLiteral("rm"), {"-rf", path}); }
};

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty bytes, which compare unequal to any real JPEG.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> JsonLines(const QByteArray& out) {
    QList<QJsonObject> objects;
    // Parses standard output one line at a time and skips empty lines, such as the one after the
    // final newline.
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                qWarning("not a JSON object: %s", line.constData());
                // One line that is not a JSON object discards every line, so the caller's count
                // check fails instead of passing on a partial list.
                return {};
            }
            objects.append(document.object());
        }
    }
    return objects;
}

}  // namespace

// Each slot runs the built program as a separate process and checks only what it leaves: exit
// status, standard output and error, and the files in its output folder. Each _data slot feeds the
// slot of the same name one row at a time.
class ConvertCliTest : public QObject {
    Q_OBJECT

private slots:
    // A folder tree with --keep-tree and --json: every document of the chosen
    // extensions (any letter case) lands in its mirrored folder, and each JSON
    // line tells what was written; nothing else goes to standard output and
    // the progress carries no control characters off a terminal.
    void aTreeConvertsWithItsFoldersAndJson() {
        // QTemporaryDir removes the whole tree, sources and output together, when the test
        // returns.
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        WritePsd(src + "/top.psd", 30, 20);
        WritePsd(src + "/a/gray.psd", 7, 5, psd::ColorMode::Grayscale, 16);
        // An upper-case .PSD still matches, and the output keeps the base name's case as CMYK.jpg.
        WritePsd(src + "/a/b/CMYK.PSD", 9, 11, psd::ColorMode::CMYK);
        WritePsd(src + "/a/b/big.psb", 12, 3);
        // Neither the hidden document nor notes.txt may be converted or counted; the expected
        // files and the found count of 4 both leave them out.
        WritePsd(src + "/a/.hidden.psd", 4, 4);
        QFile(src + "/a/notes.txt").open(QIODevice::WriteOnly);

        // Two jobs run at once, so the per-file JSON lines may come in any order, and each is
        // looked up below by its target.
        const Finished run = Convert({src, "-o", out, "--keep-tree", "--json", "-j", "2"});
        QCOMPARE(run.exitCode, 0);
        // Standard error is a pipe here, not a terminal, so progress must not redraw with carriage
        // returns or escape sequences.
        QVERIFY2(!run.err.contains(QLatin1Char('\r')) && !run.err.contains(QLatin1Char('\033')),
                 qPrintable(run.err));
        QCOMPARE(FilesBelow(out),
                 QStringList({"a/b/CMYK.jpg", "a/b/big.jpg", "a/gray.jpg", "top.jpg"}));
        const QList<QJsonObject> lines = JsonLines(run.out);
        // Four per-file lines come first and the summary line last.
        QCOMPARE(lines.size(), 5);
        struct Expected {
            int width, height;
            const char* mode;
            int depth;
        };
        const QMap<QString, Expected> expected{{"top.jpg", {30, 20, "RGB", 8}},
                                               {"a/gray.jpg", {7, 5, "Grayscale", 16}},
                                               {"a/b/CMYK.jpg", {9, 11, "CMYK", 8}},
                                               {"a/b/big.jpg", {12, 3, "RGB", 8}}};
        QStringList seen;
        // Each of the first four lines must name an expected target. Its width, height, mode and
        // depth must match the document, and the JPEG's own frame header must give the same size.
        for (const QJsonObject& line : lines.mid(0, 4)) {
            const QString target = line.value("target").toString();
            const QString relative = QDir(out).relativeFilePath(target);
            QVERIFY2(expected.contains(relative), qPrintable(target));
            seen.append(relative);
            const Expected& want = expected[relative];
            QCOMPARE(line.value("result").toString(), QStringLiteral("converted"));
            QCOMPARE(line.value("message").toString(), QString());
            QCOMPARE(line.value("width").toInt(), want.width);
            QCOMPARE(line.value("height").toInt(), want.height);
            QCOMPARE(line.value("mode").toString(), QLatin1String(want.mode));
            QCOMPARE(line.value("depth").toInt(), want.depth);
            QVERIFY(line.value("ms").toDouble() >= 0);
            QCOMPARE(JpegSize(target), QSize(want.width, want.height));
            QVERIFY(QFileInfo(line.value("source").toString()).isFile());
        }
        seen.sort();
        QCOMPARE(seen.size(), 4);
        // found counts only the documents that match, so the hidden one and the text file are not
        // in it.
        QCOMPARE(lines[4].value("summary").toBool(), true);
        QCOMPARE(lines[4].value("converted").toInt(), 4);
        QCOMPARE(lines[4].value("found").toInt(), 4);
        QCOMPARE(lines[4].value("failed").toInt(), 0);
        QVERIFY(run.err.contains(QStringLiteral("4 converted, 0 failed, 0 skipped")));
    }

    // The metadata travels to the workers: kept by default, left out with
    // --strip-metadata; --color document keeps a document's own colours
    // where it has a profile of its mode, and --json says which were written.
    void metadataAndColoursFollowTheirOptions_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("profiledColor");
        // The identifiers the checks expect for a JPEG's metadata segments when metadata is kept;
        // an empty list means the JPEG must carry none.
        const QStringList all{QStringLiteral("http://ns.adobe.com/xap/1.0/"),
                              QStringLiteral("Photoshop 3.0")};
        // plain.psd has no profile, so it is written in srgb in every row; only profiled.psd
        // changes with --color.
        QTest::newRow("by default") << QStringList() << all << "srgb";
        QTest::newRow("--strip-metadata")
            << QStringList{"--strip-metadata"} << QStringList() << "srgb";
        QTest::newRow("--color document")
            << QStringList{"--color", "document"} << all << "document";
    }
    void metadataAndColoursFollowTheirOptions() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, segments);
        QFETCH(QString, profiledColor);
        // The contents of this ICC file become the profiled document's colour profile below;
        // without the file that document cannot be built.
        QFile adobe(QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc"));
        if (!adobe.open(QIODevice::ReadOnly)) {
            QSKIP("Ghostscript's a98.icc (libgs-common) is not installed");
        }
        QTemporaryDir dir;
        psd::Document document;
        document.width = 6;
        document.height = 4;
        psd::PaintTestPicture(document);
        // Both documents carry these two resources; the writer receives the values as they stand.
        document.resources = {
            {1028, QByteArray("\x1c\x02\x78\x00\x07"
                              "caption",
                              12)},
            {1060,
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
             "rdf:about=\"\"/></rdf:RDF></x:xmpmeta>"}};
        QVERIFY(psd::WriteFile(document, dir.filePath("plain.psd")));
        // Added only after plain.psd is written, so only profiled.psd holds the profile.
        document.resources.push_back({1039, adobe.readAll()});
        QVERIFY(psd::WriteFile(document, dir.filePath("profiled.psd")));
        const QString out = dir.filePath(QStringLiteral("out"));
        // --quiet leaves standard output to the JSON lines alone.
        const Finished run =
            Convert(QStringList{dir.filePath("plain.psd"), dir.filePath("profiled.psd"), "-o", out,
                                "--json", "--quiet"} +
                    options);
        QCOMPARE(run.exitCode, 0);
        QMap<QString, QString> colors;
        for (const QJsonObject& line : JsonLines(run.out)) {
            // Per-file lines are keyed by target file name; the summary line carries no target and
            // is skipped.
            if (!line.value("summary").toBool()) {
                colors[QFileInfo(line.value("target").toString()).fileName()] =
                    line.value("color").toString();
            }
        }
        QCOMPARE(colors.value("plain.jpg"), QStringLiteral("srgb"));
        QCOMPARE(colors.value("profiled.jpg"), profiledColor);
        for (const QString& name : {QStringLiteral("plain.jpg"), QStringLiteral("profiled.jpg")}) {
            // Both JPEGs get the same metadata whatever their colour, so one expected list applies
            // to each.
            QCOMPARE(jpegfile::MetadataSegments(out + QLatin1Char('/') + name), segments);
        }
    }

    // A document saved without its composite is rendered from its layers by
    // default, never with --render composite; --render layers renders one
    // that stores a composite too; --json tells which was used.
    void renderChoosesWhereThePictureComesFrom_data() {
        QTest::addColumn<QString>("render");
        QTest::addColumn<QString>("layeredResult");  // the document without a composite
        QTest::addColumn<QString>("storedRender");   // what the one with a composite used
        // auto uses a stored composite where there is one and the layers otherwise. composite
        // refuses a document without a composite, which fails that file and makes the status 1.
        QTest::newRow("auto") << "auto"
                              << "converted"
                              << "composite";
        QTest::newRow("layers") << "layers"
                                << "converted"
                                << "layers";
        QTest::newRow("composite") << "composite"
                                   << "failed"
                                   << "composite";
    }
    void renderChoosesWhereThePictureComesFrom() {
        QFETCH(QString, render);
        QFETCH(QString, layeredResult);
        QFETCH(QString, storedRender);
        QTemporaryDir dir;
        psd::Document document;
        document.width = 6;
        document.height = 4;
        psd::PaintTestPicture(document);
        // One black layer over the whole canvas; the stored composite is the test picture.
        const psd::Layer layer = jopalite::testing::Solid({0, 0, 4, 6}, {0.0, 0.0, 0.0}, 1.0);
        document.layers.push_back(layer);
        // stored.psd is written before MarkWithoutComposite, so it keeps the composite, which is
        // the test picture. layered.psd is written after and lacks one.
        QVERIFY(psd::WriteFile(document, dir.filePath("stored.psd")));
        psd::MarkWithoutComposite(document);
        QVERIFY(psd::WriteFile(document, dir.filePath("layered.psd")));
        const QString out = dir.filePath(QStringLiteral("out"));
        // Both documents go through one run, so each --render choice is checked against one
        // document with a composite and one without.
        const Finished run = Convert({dir.filePath("layered.psd"), dir.filePath("stored.psd"), "-o",
                                      out, "--json", "--quiet", "--render", render});
        // Only the composite row fails a file, and any failed file makes the status 1.
        QCOMPARE(run.exitCode, layeredResult == QLatin1String("failed") ? 1 : 0);
        QMap<QString, QJsonObject> lines;
        for (const QJsonObject& line : JsonLines(run.out)) {
            if (!line.value("summary").toBool()) {
                // Keyed by source file name, since the checks ask where each document's picture
                // came from.
                lines[QFileInfo(line.value("source").toString()).fileName()] = line;
            }
        }
        QCOMPARE(lines["layered.psd"].value("result").toString(), layeredResult);
        QCOMPARE(lines["stored.psd"].value("render").toString(), storedRender);
        if (layeredResult == QLatin1String("converted")) {
            QCOMPARE(lines["layered.psd"].value("render").toString(), QStringLiteral("layers"));
            // The layer's black, not the stored test picture.
            const jpegfile::Jpeg picture =
                jpegfile::Read(out + QStringLiteral("/layered.jpg"), JCS_RGB);
            QVERIFY(!picture.pixels.empty());
            // The test picture has bright pixels, so every byte below 8 shows the layers were
            // rendered; the margin leaves room for JPEG rounding near black.
            QVERIFY(*std::max_element(picture.pixels.begin(), picture.pixels.end()) < 8);
        } else {
            // A failed layered.psd is reported with a message that must mention Maximize
            // Compatibility.
            QVERIFY(lines["layered.psd"].value("message").toString().contains(
                QStringLiteral("Maximize Compatibility")));
        }
    }

    // Interrupted while a worker converts and files wait: the run stops, ends
    // its workers, leaves no temporary file and no partial JPEG, tells the
    // summary so far and exits 128 + the signal; --skip-existing then
    // converts the rest and leaves what is done.
    void anInterruptedRunCarriesOnWithSkipExisting_data() {
        // status is the exit code the run must end with after the row's signal: 128 + 2 gives 130
        // for SIGINT and 128 + 15 gives 143 for SIGTERM.
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        // SIGINT goes to the whole process group, as a terminal sends it. The other signals go to
        // the program alone, which must then end its workers itself.
        QTest::newRow("SIGINT to the process group") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 130;
    }
    void anInterruptedRunCarriesOnWithSkipExisting() {
        QFETCH(int, signal);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(src);
        // A 3000 by 2000 noisy document takes long enough to save that the signal lands mid-save,
        // while the three small ones still wait.
        WriteNoisyPsd(src + "/big.psd", 3000, 2000);
        for (const char* name : {"s1", "s2", "s3"}) {
            WritePsd(src + "/" + name + ".psd", 16, 16);
        }
        // One job, so only one document is in work when the signal comes.
        const QStringList arguments{src, "-o", out, "-j", "1", "--json"};
        {
            // The inner scope ends this Run before the later runs start.
            Run run(arguments);
            // The largest goes first: its save is under way, the rest wait.
            QVERIFY(run.waitForSave(out));
            const qint64 pid = run.process.processId();
            // A negative pid signals the whole group that setpgid made in Run.
            QCOMPARE(::kill(pid_t(signal == SIGINT ? -pid : pid), signal), 0);
            const Finished stopped = run.finish();
            // The program must exit normally with this status; dying by the signal would give -1.
            QCOMPARE(stopped.exitCode, status);
            QVERIFY2(stopped.err.contains(QStringLiteral("Interrupted: 0 converted")),
                     qPrintable(stopped.err));
            // No worker may outlive the program as its child.
            QCOMPARE(ChildrenOf(pid), QList<qint64>());
            // FilesBelow includes hidden files, so this rules out temporary files and partial
            // JPEGs alike.
            QCOMPARE(FilesBelow(out), QStringList());
            const QList<QJsonObject> lines = JsonLines(stopped.out);
            QCOMPARE(lines.size(), 1);
            // The only JSON line is the interruption's summary; no file finished, so there is no
            // per-file line.
            QCOMPARE(lines[0].value("interrupted").toBool(), true);
        }
        // A small one done by hand meanwhile is left as it is.
        const Finished one = Convert({src + "/s2.psd", "-o", out});
        QCOMPARE(one.exitCode, 0);
        // Kept to show the resumed run leaves this file alone, down to its modification time.
        const QDateTime written = QFileInfo(out + "/s2.jpg").lastModified();

        // Same sources and options as the interrupted run, with only --skip-existing added.
        const Finished resumed = Convert(arguments + QStringList{"--skip-existing"});
        QCOMPARE(resumed.exitCode, 0);
        QCOMPARE(FilesBelow(out), QStringList({"big.jpg", "s1.jpg", "s2.jpg", "s3.jpg"}));
        // The large document is now a whole JPEG of its full size, not a left-over.
        QCOMPARE(JpegSize(out + "/big.jpg"), QSize(3000, 2000));
        QCOMPARE(QFileInfo(out + "/s2.jpg").lastModified(), written);
        QStringList results;
        for (const QJsonObject& line : JsonLines(resumed.out)) {
            // Only per-file lines carry a source, so the summary is left out.
            if (line.contains("source")) {
                results.append(QFileInfo(line.value("source").toString()).fileName() + " " +
                               line.value("result").toString());
            }
        }
        results.sort();
        QCOMPARE(results, QStringList({"big.psd converted", "s1.psd converted", "s2.psd skipped",
                                       "s3.psd converted"}));
    }

    // A document that cannot be converted, or that takes its worker down
    // (killed, hung, out of memory), costs that file alone: the failure is
    // told in one line, a fresh worker converts the rest, the status is 1.
    void aBadDocumentOrALostWorkerCostsOneFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a document")
            << "text"
            << "This is not a Photoshop document (its signature is not 8BPS).";
        // The missing source is never created. Its reason is empty, so only the path followed by
        // ": " is checked.
        QTest::newRow("missing") << "missing"
                                 << "";
        // The worker is sent SIGKILL mid-save.
        QTest::newRow("worker killed")
            << "kill"
            << "the worker converting it stopped: it crashed (signal 9); a fresh worker goes on";
        // SIGSTOP halts every thread of the worker, so nothing shows work for ten seconds.
        QTest::newRow("worker hung")
            << "stop"
            << "the worker converting it stopped: it hung (no sign of work for 10 "
               "seconds) and was ended; a fresh worker goes on";
        // Its notes still come, from a thread of their own, but the work
        // they count stands still.
        QTest::newRow("worker's converting thread frozen")
            << "freeze"
            << "the worker converting it stopped: it hung (no sign of work for 10 "
               "seconds) and was ended; a fresh worker goes on";
        // The worker runs with a 256 MB limit, passed through JOPALITE_HELPER_MEMORY_MB below.
        QTest::newRow("worker out of memory")
            << "memory"
            << "out of memory: converting it needs more than the 256 MB";
    }
    void aBadDocumentOrALostWorkerCostsOneFile() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
#if defined(__SANITIZE_ADDRESS__)
        // Sanitizer builds skip the memory row, as the skip message says.
        if (kind == QLatin1String("memory")) {
            QSKIP("this build runs its workers without a memory limit");
        }
#endif
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(src);
        const QString bad = src + "/bad.psd";
        if (kind == QLatin1String("text")) {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 64 * 1024 * 1024 / 64 is 1,048,576 bytes of 'x': a file of real size that is still
            // no PSD.
            file.write(QByteArray(64 * 1024 * 1024 / 64, 'x'));
        } else if (kind == QLatin1String("memory")) {
            // The fixture's arguments are passed as they stand; 1u << 30 is 1,073,741,824.
            QVERIFY(WriteOversizedDocument(bad, 1u << 30, 4, 3));
        } else if (kind != QLatin1String("missing")) {
            // The lost-worker rows need a document slow enough to convert that its worker can be
            // caught mid-save.
            WriteNoisyPsd(bad, 3000, 2000);
        }
        WritePsd(src + "/good1.psd", 8, 8);
        WritePsd(src + "/good2.psd", 8, 8);
        // bad sits between two good documents, so one good document is converted after the
        // failure. In the lost-worker rows a fresh worker converts it.
        QStringList arguments{src + "/good1.psd", bad, src + "/good2.psd", "-o", out, "-j", "1"};
        if (kind == QLatin1String("memory")) {
            // Set in this process's environment before the start, so the program inherits it, and
            // unset right after, so no later run does.
            qputenv("JOPALITE_HELPER_MEMORY_MB", "256");
        }
        Run run(arguments);
        qunsetenv("JOPALITE_HELPER_MEMORY_MB");
        qint64 worker = 0;
        std::thread tracer;
        if (kind == QLatin1String("kill") || kind == QLatin1String("stop") ||
            kind == QLatin1String("freeze")) {
            // With one job there is one worker while the save runs, and its pid is the program's
            // only child.
            QVERIFY(run.waitForSave(out));
            const QList<qint64> workers = ChildrenOf(run.process.processId());
            QCOMPARE(workers.size(), 1);
            worker = workers[0];
            if (kind == QLatin1String("freeze")) {
                // Only the worker's main thread, the one converting, stops.
                const pid_t id = pid_t(worker);
                // PTRACE_SEIZE on the worker's pid attaches to its main thread alone, and its
                // other threads keep running. Where ptrace is not allowed the row is skipped.
                if (::ptrace(PTRACE_SEIZE, id, nullptr, nullptr) != 0) {
                    QSKIP("threads cannot be stopped one by one here (no ptrace)");
                }
                // Stops the seized thread without sending a signal the process would see.
                QCOMPARE(::ptrace(PTRACE_INTERRUPT, id, nullptr, nullptr), 0L);
                tracer = jopalite::testing::ReapTraced(id);
            } else {
                ::kill(pid_t(worker), kind == QLatin1String("kill") ? SIGKILL : SIGSTOP);
            }
        }
        const Finished done = run.finish();
        // The tracer thread must be joined before the std::thread is destroyed, or its destructor
        // terminates the test.
        if (tracer.joinable()) {
            tracer.join();
        }
        if (worker != 0) {
            // kill with signal 0 only checks existence. A zombie still answers, so -1 shows the
            // worker was both ended and reaped.
            QCOMPARE(::kill(pid_t(worker), 0), -1);  // ended and collected
        }
        QCOMPARE(done.exitCode, 1);
        // Only good1 and good2 are written: no output for bad.psd and no temporary file.
        QCOMPARE(FilesBelow(out), QStringList({"good1.jpg", "good2.jpg"}));
        const QStringList failures =
            done.err.split(QLatin1Char('\n')).filter(QStringLiteral("bad.psd: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith(bad + ": " + reason), qPrintable(failures[0]));
        QVERIFY(done.err.contains(QStringLiteral("2 converted, 1 failed, 0 skipped")));
    }

    // Two sources of one name never share a flat output folder: the later
    // one fails, naming the earlier and the way out; with --keep-tree both
    // convert. A dry run tells the same and converts nothing.
    void twoSourcesOfOneNameInAFlatFolder() {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        WritePsd(src + "/b/same.psd", 5, 5);
        WritePsd(src + "/a/same.psd", 6, 6);
        // Paths from standard input, NUL-separated, in an order of their own.
        const QByteArray list = QFile::encodeName(src + "/b/same.psd") + '\0' +
                                QFile::encodeName(src + "/a/same.psd") + '\0';

        // -0 with - reads NUL-separated paths from standard input. A dry run must not even create
        // the output folder.
        const Finished dry = Convert({"-0", "-", "-o", out, "--dry-run"}, list);
        // Even a dry run exits 1 when it foresees a failure.
        QCOMPARE(dry.exitCode, 1);
        QVERIFY(!QFileInfo::exists(out));
        const QString expectedFailure = src + "/b/same.psd: its target " + out +
                                        "/same.jpg is already the target of " + src +
                                        "/a/same.psd; --keep-tree keeps sources of different "
                                        "folders apart";
        // The listing shows a/same.psd converted although b came first on input, so which source
        // keeps a shared target does not follow input order.
        QCOMPARE(QString::fromUtf8(dry.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({src + "/a/same.psd -> " + out + "/same.jpg: convert",
                              src + "/b/same.psd -> " + out + "/same.jpg: fail, its target " + out +
                                  "/same.jpg is already the target of " + src +
                                  "/a/same.psd; --keep-tree keeps sources of different folders "
                                  "apart"}));

        // Without --dry-run the same clash fails the run, while a's JPEG is still written.
        const Finished flat = Convert({"-0", "-", "-o", out}, list);
        QCOMPARE(flat.exitCode, 1);
        QVERIFY2(flat.err.split(QLatin1Char('\n')).contains(expectedFailure), qPrintable(flat.err));
        // Only a's JPEG is written, and its 6 by 6 size below tells it from b's 5 by 5.
        QCOMPARE(FilesBelow(out), QStringList{"same.jpg"});
        QCOMPARE(JpegSize(out + "/same.jpg"), QSize(6, 6));

        // With --keep-tree each source gets a folder of its own below out/tree.
        const Finished tree = Convert({src, "-o", out + "/tree", "--keep-tree"});
        QCOMPARE(tree.exitCode, 0);
        QCOMPARE(FilesBelow(out + "/tree"), QStringList({"a/same.jpg", "b/same.jpg"}));

        // Letter case tells names apart where the file system does (ext4, tmpfs).
        WritePsd(src + "/c/SAME.psd", 7, 7);
        const Finished cases =
            Convert({src + "/a/same.psd", src + "/c/SAME.psd", "-o", out + "/case"});
        QCOMPARE(cases.exitCode, 0);
        // On a case-sensitive file system same and SAME are different targets, and both are
        // converted.
        QCOMPARE(FilesBelow(out + "/case"), QStringList({"SAME.jpg", "same.jpg"}));
        // A document named like its own target is never written over.
        const QString self = WritePsd(src + "/d/self.jpg", 5, 5);
        const QByteArray before = [&] {
            QFile file(self);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        // Exit 1 with the source's bytes unchanged: the clash is caught before anything is
        // written.
        const Finished onItself = Convert({self, "-o", src + "/d"});
        QCOMPARE(onItself.exitCode, 1);
        QVERIFY2(onItself.err.startsWith(self + ": its target is the source itself\n"),
                 qPrintable(onItself.err));
        QFile file(self);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // A folder that cannot be read, below a source or named as one, is told
    // on standard error and in --json as a failed source, and the run exits
    // 1; the rest still converts.
    void aFolderThatCannotBeReadFailsTheRun_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no permission, below") << "permission" << false << "Permission denied";
        QTest::newRow("no permission, named") << "permission" << true << "Permission denied";
        // Only the permission rows name the locked folder itself; the long path is reached only by
        // walking src.
        QTest::newRow("path of 4,096 bytes, below") << "long" << false << "File name too long";
    }
    void aFolderThatCannotBeReadFailsTheRun() {
        QFETCH(QString, kind);
        QFETCH(bool, named);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Declared after dir, so rm runs first and clears a tree too deep for QTemporaryDir to
        // remove.
        const RemovedWithRm removed{dir.filePath(QStringLiteral("src"))};
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        WritePsd(src + "/ok.psd", 5, 5);
        QString locked;
        QStringList prefix;
        QString program = Program();
        if (kind == QLatin1String("permission")) {
            // Root enters any folder: the run goes to an ordinary user.
            if (::geteuid() == 0) {
                if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
                    QSKIP("running as root without setpriv to run as another user");
                }
                prefix = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", Program()};
                program = QStringLiteral("setpriv");

                // The temporary folder is private to its owner; read and search rights for others
                // let user 65534 reach src.
                QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ExeOwner | QFile::ReadOther |
                                                              QFile::ExeOther));
                QDir().mkpath(out);
                // out must also be writable by that user.
                QVERIFY(::chmod(QFile::encodeName(out).constData(), 0777) == 0);
            }
            // The build may lie where that user cannot reach its workers (under /root).
            if (!prefix.isEmpty()) {
                // A trial conversion as user 65534. If it fails, the run could not reach its
                // workers from where the build lies, so the test is skipped rather than blaming
                // the locked folder.
                const QString probe = dir.filePath(QStringLiteral("probe"));
                QDir().mkpath(probe);
                QVERIFY(::chmod(QFile::encodeName(probe).constData(), 0777) == 0);
                if (Run(prefix + QStringList{src + "/ok.psd", "-o", probe}, {}, program)
                        .finish()
                        .exitCode != 0) {
                    QSKIP("the program cannot convert as user 65534 from where it lies");
                }
            }
            locked = src + "/locked";
            WritePsd(locked + "/inside.psd", 5, 5);
            // Mode 0 denies reading the folder, and with root's rights dropped above the denial
            // holds for the run too.
            QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        } else {
            // Folders of 200-byte names down to a path past 4,095 bytes,
            // made one level at a time (no call takes the whole path).
            QByteArray path = QFile::encodeName(src);
            // Each level is made and opened relative to the previous folder's descriptor, so no
            // call gets a path longer than its own 200-byte name.
            int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
            const QByteArray name(200, 'd');
            // Each level adds 201 bytes, and the loop stops at the first length of 4,096 or more.
            // From a 40-byte src, 20 levels give 4,060 bytes, so a 21st is made and the path
            // reaches 4,261.
            while (path.size() < 4096) {
                QVERIFY(::mkdirat(fd, name.constData(), 0755) == 0);
                const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
                ::close(fd);
                fd = next;
                path += '/' + name;
            }
            ::close(fd);
            locked = QFile::decodeName(path);
        }
        const QStringList arguments =
            prefix + QStringList{named ? locked : src, src + "/ok.psd", "-o", out, "--json"};
        const Finished run = Run(arguments, {}, program).finish();
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.split(QLatin1Char('\n'))
                     .contains(locked + ": the folder cannot be read: " + reason),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("1 converted, 1 failed")), qPrintable(run.err));
        QCOMPARE(FilesBelow(out), QStringList{"ok.jpg"});
        const QList<QJsonObject> lines = JsonLines(run.out);
        // One failed line and one converted line, in either order, then the summary.
        QCOMPARE(lines.size(), 3);
        const QJsonObject failed = lines[0].value("result") == "failed" ? lines[0] : lines[1];
        QCOMPARE(failed.value("result").toString(), QStringLiteral("failed"));
        QCOMPARE(failed.value("source").toString(), locked);
        QCOMPARE(lines[2].value("failed").toInt(), 1);
    }

    // Names that are not UTF-8 are paths like any other: a folder and a file
    // of such names are walked, named as arguments or on standard input
    // (-0), converted to JPEGs of the same bytes, and --json gives their bytes.
    void namesThatAreNotUtf8AreKept() {
        QTemporaryDir dir;
        // QTemporaryDir cannot remove names that are not UTF-8, so rm clears the tree before it.
        const RemovedWithRm removed{dir.path()};
        const QByteArray src = QFile::encodeName(dir.filePath(QStringLiteral("src")));
        const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("out")));
        // These escapes are raw bytes that are not valid UTF-8.
        const QByteArray folder = src + "/f\xfe";
        const QByteArray file = src + "/bad\xffname.psd";
        QVERIFY(::mkdir(src.constData(), 0755) == 0 && ::mkdir(folder.constData(), 0755) == 0);
        WritePsd(dir.filePath("plain.psd"), 4, 4);
        const QByteArray plain = ReadAll(dir.filePath("plain.psd"));
        // QFile cannot name these paths exactly, so each copy is written under a plain name and
        // then moved to its byte path with rename.
        for (const QByteArray& path : {QByteArray(folder + "/in\xfd.psd"), file}) {
            QFile copy(QFile::decodeName(src) + "/tmp");
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(plain);
            copy.close();
            QVERIFY(::rename(QFile::encodeName(copy.fileName()).constData(), path.constData()) ==
                    0);
        }
        // The same bytes as the source names, with only the extension changed.
        const QList<QByteArray> expected{"bad\xffname.jpg", "in\xfd.jpg"};

        const Finished walked = Convert({QFile::decodeName(src), "-o", QFile::decodeName(out)});
        QCOMPARE(walked.exitCode, 0);
        QCOMPARE(NamesIn(out), expected);

        // The file and the folder go in as their bytes on standard input, NUL-separated.
        const Finished fromInput = Convert({"-0", "-o", QFile::decodeName(out + "2"), "--json"},
                                           file + '\0' + folder + '\0');
        QCOMPARE(fromInput.exitCode, 0);
        QCOMPARE(NamesIn(out + "2"), expected);
        QStringList sources;
        for (const QJsonObject& line : JsonLines(fromInput.out)) {
            if (line.contains("source")) {
                QCOMPARE(line.value("result").toString(), QStringLiteral("converted"));
                // source_bytes holds the exact path bytes in base64, compared here as hex so that
                // no decoding on the way can hide a change.
                sources.append(QString::fromLatin1(
                    QByteArray::fromBase64(line.value("source_bytes").toString().toLatin1())
                        .toHex()));
                // The readable source field shows each byte that is not UTF-8 as U+FFFD.
                QVERIFY(line.value("source").toString().contains(QChar::ReplacementCharacter));
            }
        }
        sources.sort();
        QCOMPARE(sources, QStringList({QString::fromLatin1(file.toHex()),
                                       QString::fromLatin1((folder + "/in\xfd.psd").toHex())}));

        // As arguments, bytes and all (printf makes them), and as the output folder.
        const Finished named = Shell(QStringLiteral("\"$0\" \"$(printf 'src/bad\\377name.psd')\" "
                                                    "\"$(printf 'src/f\\376')\" -o "
                                                    "\"$(printf 'out\\3753')\""),
                                     dir.path());
        QVERIFY2(named.exitCode == 0, qPrintable(named.err));
        // Split into two literals because "\xfd3" would be read as one hex escape that swallows
        // the 3.
        QCOMPARE(NamesIn(out + "\xfd" + "3"), expected);
    }

    // x.psd beside x.psb: the later fails, pointing to --keep-extension
    // (not to --keep-tree, which cannot help), and with it both convert.
    void twoSourcesThatDifferInTheirExtension() {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        WritePsd(src + "/x.psd", 5, 5);
        WritePsd(src + "/x.psb", 6, 6);
        WritePsd(src + "/other/x.psd", 7, 7);
        // Both sources target x.jpg in the same folder, so --keep-tree cannot separate them; the
        // hint names only --keep-extension.
        const Finished clash = Convert({src + "/x.psd", src + "/x.psb", "-o", out, "--keep-tree"});
        QCOMPARE(clash.exitCode, 1);
        QVERIFY2(clash.err.startsWith(src + "/x.psd: its target " + out +
                                      "/x.jpg is already the target of " + src +
                                      "/x.psb; --keep-extension keeps sources that differ in "
                                      "their extension apart\n"),
                 qPrintable(clash.err));
        // Of different folders and extensions, either option keeps them apart.
        const Finished both = Convert({src + "/x.psb", src + "/other/x.psd", "-o", out + "/both"});
        QVERIFY2(both.err.contains(QStringLiteral("; --keep-tree or --keep-extension keeps them "
                                                  "apart\n")),
                 qPrintable(both.err));

        // With both options every name keeps its extension and its folder.
        const Finished kept =
            Convert({src, "-o", out + "/kept", "--keep-extension", "--keep-tree"});
        QCOMPARE(kept.exitCode, 0);
        QCOMPARE(FilesBelow(out + "/kept"),
                 QStringList({"other/x.psd.jpg", "x.psb.jpg", "x.psd.jpg"}));
        QCOMPARE(JpegSize(out + "/kept/x.psb.jpg"), QSize(6, 6));
    }

    // One file named two ways (a folder by a relative and an absolute path,
    // a file with and without "./", a hard link) is one source, not a clash
    // with itself.
    void oneFileNamedTwoWaysIsOneSource() {
        QTemporaryDir dir;
        WritePsd(dir.filePath("dir/a.psd"), 5, 5);
        WritePsd(dir.filePath("b.psd"), 5, 5);
        // A hard link gives b.psd a second name inside dir, so walking dir reaches the same file
        // again.
        QVERIFY(::link(QFile::encodeName(dir.filePath("b.psd")).constData(),
                       QFile::encodeName(dir.filePath("dir/b-again.psd")).constData()) == 0);
        // Relative names resolve against dir.path(), set as the working directory, and dir is
        // named both relatively and absolutely.
        Run run(
            {"dir", dir.filePath("dir"), "b.psd", "./b.psd", "dir/a.psd", "-o", "out", "--json"},
            {}, Program(), dir.path());
        const Finished done = run.finish();
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));
        // b-again.psd is the same file as b.psd, so there is one b.jpg and no b-again.jpg.
        QCOMPARE(FilesBelow(dir.filePath("out")), QStringList({"a.jpg", "b.jpg"}));
        QVERIFY2(done.err.contains(QStringLiteral("2 converted, 0 failed, 0 skipped")),
                 qPrintable(done.err));
        // The folder named again is not a source without documents.
        QVERIFY2(!done.err.contains(QStringLiteral("no files ending")), qPrintable(done.err));
    }

    // Sources that hold no documents are told by name, the run still ends 0
    // (an empty inbox is normal); the --json summary (of a dry run too) gives
    // the count found.
    void sourcesWithoutDocumentsAreTold_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("told");
        QTest::newRow("an empty folder")
            << QStringList{"empty"}
            << "jopalite-convert: empty: no files ending in .psd or .psb "
               "in it or its sub-folders";
        QTest::newRow("a mistyped extension")
            << QStringList{"full", "--ext", "pds"}
            << "jopalite-convert: full: no files ending in .pds in it or its sub-folders";
        QTest::newRow("nothing on standard input")
            << QStringList{"-"} << "jopalite-convert: standard input named no files";
    }
    void sourcesWithoutDocumentsAreTold() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, told);
        QTemporaryDir dir;
        // A folder holding only an empty sub-folder still holds no documents.
        QDir().mkpath(dir.filePath("empty/sub"));
        WritePsd(dir.filePath("full/a.psd"), 4, 4);
        // Each row runs once for real and once as a dry run, and both must report the same.
        for (const QString& dry : {QString(), QStringLiteral("--dry-run")}) {
            QStringList all = arguments + QStringList{"-o", "out", "--json"};
            if (!dry.isEmpty()) {
                all.append(dry);
            }
            const Finished run = Run(all, {}, Program(), dir.path()).finish();
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.err.split(QLatin1Char('\n')).contains(told), qPrintable(run.err));
            const QList<QJsonObject> lines = JsonLines(run.out);
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines[0].value("summary").toBool(), true);
            // toInt(-1) makes a missing found fail the check instead of reading as 0.
            QCOMPARE(lines[0].value("found").toInt(-1), 0);
            QCOMPARE(lines[0].value("dry_run").toBool(), !dry.isEmpty());
        }
    }

    // Standard output that cannot be written ends the run with "write error"
    // and status 1, whatever it carried; a reader that stops early (head)
    // stops the conversions too.
    void aWriteErrorOnStandardOutputEndsTheRun_data() {
        QTest::addColumn<QString>("options");
        QTest::newRow("--json") << "--json";
        QTest::newRow("--dry-run") << "--dry-run";
        QTest::newRow("--dry-run --json") << "--dry-run --json";
        QTest::newRow("--help") << "--help";
    }
    void aWriteErrorOnStandardOutputEndsTheRun() {
        QFETCH(QString, options);
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i) {
            WritePsd(dir.filePath(QStringLiteral("src/%1.psd").arg(i)), 4, 4);
        }
        const Finished run =
            Shell("\"$0\" src -o out -j 1 " + options + " > /dev/full", dir.path());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("write error: No space left on device")),
                 qPrintable(run.err));
        if (options == QLatin1String("--json")) {
            // With --json the summary of all three files must not appear: the run has to stop at
            // the failed write.
            QVERIFY(!run.err.contains(QStringLiteral("3 converted")));
        }
    }
    void aReaderThatStopsEarlyStopsTheRun() {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("src"));
        for (int i = 0; i < 8; ++i) {
            // Eight 600 by 600 noisy documents keep the run busy long after head has read its one
            // line.
            WriteNoisyPsd(dir.filePath(QStringLiteral("src/%1.psd").arg(i)), 600, 600);
        }
        const Finished run =
            Shell("\"$0\" src -o out -j 1 --json | head -1; echo \"${PIPESTATUS[0]}\"", dir.path());
        const QList<QByteArray> lines = run.out.split('\n');
        QVERIFY2(lines.size() >= 2 && lines[1] == "1", run.out.constData());
        QVERIFY2(run.err.contains(QStringLiteral("write error: Broken pipe")), qPrintable(run.err));
        QVERIFY2(FilesBelow(dir.filePath("out")).size() < 8, qPrintable(run.err));
        QCOMPARE(Temporaries(dir.filePath("out")), QStringList());
    }

    // With --skip-existing, a target that a power cut left empty or cut
    // short is converted again, however new it is; a whole one is left.
    void skipExistingConvertsATargetThatIsNotAWholeJpeg_data() {
        QTest::addColumn<int>("keptBytes");  // -1: the whole JPEG
        QTest::addColumn<bool>("skipped");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("cut short") << 300 << false;
        QTest::newRow("whole") << -1 << true;
    }
    void skipExistingConvertsATargetThatIsNotAWholeJpeg() {
        QFETCH(int, keptBytes);
        QFETCH(bool, skipped);
        QTemporaryDir dir;
        const QString psd = WritePsd(dir.filePath("a.psd"), 40, 30);
        const QString jpeg = dir.filePath("out/a.jpg");
        // The first conversion writes the whole JPEG, whose bytes become the reference.
        QCOMPARE(Convert({psd, "-o", dir.filePath("out")}).exitCode, 0);
        const QByteArray whole = ReadAll(jpeg);
        if (keptBytes >= 0) {
            // Cuts the JPEG to 0 or 300 bytes and leaves its fresh time stamp, so only its content
            // can trigger a new conversion.
            QVERIFY(::truncate(QFile::encodeName(jpeg).constData(), keptBytes) == 0);
        }
        const Finished again = Convert({psd, "-o", dir.filePath("out"), "--skip-existing"});
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.err.contains(skipped ? QStringLiteral("0 converted, 0 failed, 1 skipped")
                                            : QStringLiteral("1 converted, 0 failed, 0 skipped")),
                 qPrintable(again.err));
        // A JPEG converted again must match the first byte for byte, as a skipped one trivially
        // does.
        QCOMPARE(ReadAll(jpeg), whole);
    }

    // A full disk ends the run at the first file it costs: one message, the
    // summary with the reason, no temporary file left, status 1; once there
    // is room, --skip-existing converts the rest.
    void aFullDiskEndsTheRun() {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        QDir().mkpath(src);
        for (int i = 0; i < 12; ++i) {
            // Two-digit names, 00 to 11, sort in number order.
            WriteNoisyPsd(src + QStringLiteral("/%1.psd").arg(i, 2, 10, QLatin1Char('0')), 300,
                          300);
        }
        // Mounting needs root. A 600k tmpfs fills up before all twelve JPEGs fit.
        if (::mount("tmpfs", QFile::encodeName(out).constData(), "tmpfs", 0, "size=600k") != 0) {
            QSKIP("no small file system can be mounted here (root may mount a tmpfs)");
        }
        struct Unmount {
            QByteArray path;
            // Detaches the mount at scope end; declared after dir, it runs before dir's removal.
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(out)};
        const Finished full = Convert({src, "-o", out, "-j", "2", "--json"});
        QCOMPARE(full.exitCode, 1);
        const QStringList failures =
            full.err.split(QLatin1Char('\n')).filter(QStringLiteral(".psd: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(QStringLiteral("No space left on device")),
                 qPrintable(full.err));
        QVERIFY2(full.err.contains(QStringLiteral("Stopped (no space left on device): ")),
                 qPrintable(full.err));
        QCOMPARE(Temporaries(out), QStringList());
        const QList<QJsonObject> lines = JsonLines(full.out);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.back().value("stopped").toString(),
                 QStringLiteral("no space left on device"));
        // Some files fit and some did not, so the count is neither zero nor twelve.
        const int converted = int(FilesBelow(out).size());
        QVERIFY(converted > 0 && converted < 12);

        // Grows the same mount to 16m in place, keeping the JPEGs already written.
        QCOMPARE(
            ::mount("tmpfs", QFile::encodeName(out).constData(), "tmpfs", MS_REMOUNT, "size=16m"),
            0);
        const Finished resumed = Convert({src, "-o", out, "--skip-existing"});
        QCOMPARE(resumed.exitCode, 0);
        // If 7 fit, the resumed run must report "5 converted, 0 failed, 7 skipped".
        QVERIFY2(resumed.err.contains(QStringLiteral("%1 converted, 0 failed, %2 skipped")
                                          .arg(12 - converted)
                                          .arg(converted)),
                 qPrintable(resumed.err));
    }

    // A worker whose parent is killed outright (no signal handler can run)
    // removes its own temporary file and ends.
    void aWorkerThatLosesItsParentCleansUp() {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        WriteNoisyPsd(dir.filePath("big.psd"), 3000, 2000);
        Run run({dir.filePath("big.psd"), "-o", out, "-j", "1"});
        QVERIFY(run.waitForSave(out));
        const qint64 parent = run.process.processId();
        const QList<qint64> workers = ChildrenOf(parent);
        QCOMPARE(workers.size(), 1);
        // SIGKILL gives the parent no chance to clean up, so only the worker can remove its
        // temporary file.
        QCOMPARE(::kill(pid_t(parent), SIGKILL), 0);
        // Collects the killed parent; its exit code is of no interest here.
        run.finish();
        QElapsedTimer clock;
        clock.start();
        // Polls every 10 ms, for up to 20 seconds, until the worker is gone or a zombie.
        while (QFileInfo::exists(QStringLiteral("/proc/%1/status").arg(workers[0])) &&
               clock.elapsed() < 20000) {
            QFile status(QStringLiteral("/proc/%1/status").arg(workers[0]));
            // A zombie is ended; it waits only for its new parent to collect it.
            if (status.open(QIODevice::ReadOnly) && status.readAll().contains("State:\tZ")) {
                break;
            }
            QTest::qWait(10);
        }
        // Reaching the limit means the worker was still alive after 20 seconds.
        QVERIFY(clock.elapsed() < 20000);
        QCOMPARE(Temporaries(out), QStringList());
    }

    // Converting again gives the same bytes, whether with one job or split
    // over two runs of two jobs: cmp can check a split run.
    void aSplitRunGivesTheSameBytes() {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        WritePsd(src + "/rgb.psd", 30, 20);
        WritePsd(src + "/gray.psd", 7, 5, psd::ColorMode::Grayscale, 16);
        WritePsd(src + "/cmyk.psd", 9, 11, psd::ColorMode::CMYK);
        // Four colour modes go through both a single run of one job and a split run.
        WritePsd(src + "/lab.psd", 8, 8, psd::ColorMode::Lab);
        QCOMPARE(Convert({src, "-o", dir.filePath("one"), "-j", "1"}).exitCode, 0);
        // The profile's header would show the second in which it was made.
        QTest::qWait(1100);
        // Two runs of two documents each, one path per line on standard input, share one output
        // folder.
        const QByteArray first = QFile::encodeName(src + "/cmyk.psd\n" + src + "/gray.psd\n");
        const QByteArray second = QFile::encodeName(src + "/lab.psd\n" + src + "/rgb.psd\n");
        QCOMPARE(Convert({"-", "-o", dir.filePath("split"), "-j", "2"}, first).exitCode, 0);
        QCOMPARE(Convert({"-", "-o", dir.filePath("split"), "-j", "2"}, second).exitCode, 0);
        const QStringList files = FilesBelow(dir.filePath("one"));
        QCOMPARE(files.size(), 4);
        // The same names in both folders, then the same bytes file by file.
        QCOMPARE(FilesBelow(dir.filePath("split")), files);
        for (const QString& name : files) {
            QVERIFY2(ReadAll(dir.filePath("one/" + name)) == ReadAll(dir.filePath("split/" + name)),
                     qPrintable(name));
        }
    }

    // Bad arguments end the run at once with status 2 and one line naming
    // the problem.
    void badArgumentsEndWithStatusTwo_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate", "x", "-o", "@OUT"} << "Unknown option 'frobnicate'.";
        QTest::newRow("quality 0") << QStringList{"-q", "0", "x", "-o", "@OUT"}
                                   << "The quality must be a whole number from 1 to 100, not "
                                      "\"0\".";
        QTest::newRow("quality 101")
            << QStringList{"--quality=101", "x", "-o", "@OUT"}
            << "The quality must be a whole number from 1 to 100, not \"101\".";
        QTest::newRow("no jobs") << QStringList{"-j", "0", "x", "-o", "@OUT"}
                                 << "The number of jobs must be a whole number from 1 to 1024, "
                                    "not \"0\".";
        QTest::newRow("subsampling 422")
            << QStringList{"--subsampling", "422", "x", "-o", "@OUT"}
            << "The subsampling must be auto, 444 or 420, not \"422\".";
        QTest::newRow("colour of no such space")
            << QStringList{"--color", "adobe", "x", "-o", "@OUT"}
            << "The colour must be srgb or document, not \"adobe\".";
        QTest::newRow("render from nowhere")
            << QStringList{"--render", "thin-air", "x", "-o", "@OUT"}
            << "The render choice must be auto, composite or layers, not \"thin-air\".";
        QTest::newRow("nothing at all")
            << QStringList()
            << "No sources and no output folder: jopalite-convert [options] "
               "SOURCE... -o DIR; --help tells more.";
        QTest::newRow("--help-all, which is not an option")
            << QStringList{"--help-all", "x", "-o", "@OUT"} << "Unknown option 'help-all'.";
        QTest::newRow("no sources") << QStringList{"-o", "@OUT"}
                                    << "No sources: name files or folders, or - for standard "
                                       "input.";
        QTest::newRow("no output folder")
            << QStringList{"x"} << "No output folder: name one with -o DIR.";
        // @FILE names an existing plain file, which cannot serve as the output folder.
        QTest::newRow("output folder is a file")
            << QStringList{"x", "-o", "@FILE"} << "The output folder @FILE is not a folder.";
        // file/sub cannot be made because its parent is a plain file.
        QTest::newRow("output folder cannot be made")
            << QStringList{"x", "-o", "@FILE/sub"} << "The output folder @FILE/sub cannot be made.";
    }
    void badArgumentsEndWithStatusTwo() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QFile(file).open(QIODevice::WriteOnly);
        // x is a real PSD in the working folder, so each row fails on its arguments alone and not
        // on a missing source.
        WritePsd(dir.filePath("x"), 4, 4);
        for (QString& argument : arguments) {
            // Replaces @OUT with the out path and @FILE with the plain file's path, in the
            // arguments here and in the message below.
            argument.replace("@OUT", dir.filePath("out")).replace("@FILE", file);
        }
        message.replace("@FILE", file);
        // A plain QProcess in dir; waitForFinished's default of 30 seconds bounds each row.
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Program(), arguments);
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 "jopalite-convert: " + message + "\n");
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        // No output folder may be made, even in rows whose arguments name one before the error is
        // found.
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }
};

// Builds main on QCoreApplication, without a GUI. The moc file included below supplies the
// Q_OBJECT code for a class defined in this .cpp.
QTEST_GUILESS_MAIN(ConvertCliTest)
#include "tst_convert_cli.moc"
