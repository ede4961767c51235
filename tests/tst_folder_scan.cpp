// The folder scan on real folder trees.
#include "Failure.h"
#include "FolderScan.h"
#include "RecordingPump.h"
#include "ScratchDir.h"
#include "ScriptedServices.h"
#include "Unprivileged.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QTest>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

// Folders are made with all their parents before the files, since files may live inside them; each
// file is created empty.
void MakeTree(const QString& root, const QStringList& folders, const QStringList& files) {
    QDir dir(root);
    for (const QString& folder : folders) {
        QVERIFY(dir.mkpath(folder));
    }
    for (const QString& file : files) {
        QFile touched(dir.filePath(file));
        QVERIFY(touched.open(QIODevice::WriteOnly));
    }
}

// The scanned folders, relative to root, without the trailing separator.
QStringList Relative(const QString& root, const QStringList& folders) {
    QStringList result;
    for (const QString& folder : folders) {
        // mid drops the root and its separator and chopped drops the trailing slash, so root "/t"
        // with folder "/t/a/c/" gives "a/c".
        result << folder.mid(root.size() + 1).chopped(1);
    }
    return result;
}

// The list is seeded with the root plus a trailing separator; GetSubDirectories2016 appends every
// folder it finds to that same list.
QStringList Scan(const QString& root, ScriptedPrompts& prompts, RecordingPump& pump) {
    QStringList folders = {root + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, pump, prompts);
    return Relative(root, folders);
}

}  // namespace

class FolderScanTest : public QObject {
    Q_OBJECT

private slots:
    // Breadth first: all depth-one folders, then depth two, then three, children following their
    // parents' order; within a level names sort without regard to case ("a", "A2", "b"), hidden
    // folders are kept and the Cyrillic name comes after the Latin ones. The file is not a folder
    // and stays out.
    void breadthFirstInNameOrder() {
        QTemporaryDir dir;
        MakeTree(dir.path(), {"b/d", "a/c/e", "A2", ".hidden/inside", "жёлтый/x"}, {"a/file.psd"});
        ScriptedPrompts prompts;
        RecordingPump pump;
        QCOMPARE(Scan(dir.path(), prompts, pump),
                 QStringList({"", ".hidden", "a", "A2", "b", "жёлтый", ".hidden/inside", "a/c",
                              "b/d", "жёлтый/x", "a/c/e"}));
        QVERIFY(prompts.messages.isEmpty());
        // pump.calls counts event processing during the scan, so at least ten calls show the
        // interface is served across eleven folders.
        QVERIFY2(pump.calls >= 10, "events run while the scan works");
    }

    // a/b/up loops back to the root, c/to-a leads to a folder already entered and c/dangling leads
    // nowhere; none adds an entry or a message.
    void linksAreFollowedButEachDirectoryIsEnteredOnce() {
        QTemporaryDir dir;
        MakeTree(dir.path(), {"a/b", "c"}, {});
        QVERIFY(
            QFile::link(dir.path(), dir.filePath(QStringLiteral("a/b/up"))));  // loop to the root
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("c/to-a"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            dir.filePath(QStringLiteral("c/dangling"))));
        ScriptedPrompts prompts;
        RecordingPump pump;
        QCOMPARE(Scan(dir.path(), prompts, pump), QStringList({"", "a", "c", "a/b"}));
        QVERIFY(prompts.messages.isEmpty());
    }

    // A link that sorts before the folder it leads to: the folder keeps its own path.
    void aFolderKeepsItsRealPathBeforeALinkToIt() {
        // a-shortcut sorts before photos, so it is met first at depth one, yet the result keeps
        // the name photos and lists no a-shortcut entry.
        QTemporaryDir dir;
        MakeTree(dir.path(), {"photos/2020"}, {});
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("photos")),
                            dir.filePath(QStringLiteral("a-shortcut"))));
        ScriptedPrompts prompts;
        RecordingPump pump;
        QCOMPARE(Scan(dir.path(), prompts, pump), QStringList({"", "photos", "photos/2020"}));
    }

    // A link to a folder outside the tree, not met before, is entered under the link's own path,
    // with its subfolders below it.
    void linkToAFolderOutsideIsScanned() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        MakeTree(outside.path(), {"deep"}, {});
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("elsewhere"))));
        ScriptedPrompts prompts;
        RecordingPump pump;
        QCOMPARE(Scan(dir.path(), prompts, pump), QStringList({"", "elsewhere", "elsewhere/deep"}));
    }

    // Folders whose names hold a tab, a question mark or an invalid byte are left out together
    // with everything below them, without a report.
    void unusualNamesAreLeftOutWithTheirSubtree() {
        ScratchDir dir;
        MakeTree(dir.path(), {"ok", "tab\there/below", "why?/below"}, {});
        // The invalid-byte name is built as raw bytes and made with mkdir, because a QString path
        // cannot carry that byte unchanged.
        const QByteArray invalid = QFile::encodeName(dir.path()) +
                                   "/bad\xff"
                                   "name";
        QVERIFY(::mkdir(invalid.constData(), 0755) == 0);
        QVERIFY(::mkdir((invalid + "/below").constData(), 0755) == 0);
        ScriptedPrompts prompts;
        RecordingPump pump;
        QCOMPARE(Scan(dir.path(), prompts, pump), QStringList({"", "ok"}));
        QVERIFY(prompts.messages.isEmpty());
    }

    // From the second pump call on, the hook deletes a, so a and a/x are gone before they are
    // listed and drop out without a message.
    void aFolderThatVanishesBeforeItsListingDropsOut() {
        QTemporaryDir dir;
        MakeTree(dir.path(), {"a/x", "b/y"}, {});
        ScriptedPrompts prompts;
        RecordingPump pump;
        const QString doomed = dir.filePath(QStringLiteral("a"));
        pump.hook = [&] {
            if (QFileInfo::exists(doomed) && pump.calls > 1) {
                QDir(doomed).removeRecursively();
            }
        };
        QCOMPARE(Scan(dir.path(), prompts, pump), QStringList({"", "b", "b/y"}));
        QVERIFY(prompts.messages.isEmpty());
    }

    // A folder the user may not list drops out with everything beneath it,
    // silently. Root may list anything, so as root the scan runs in a child
    // process as an ordinary user.
    void aRefusedFolderDropsOutSilently() {
        QTemporaryDir dir;
        MakeTree(dir.path(), {"open/inner", "shut/inner", "z"}, {});
        // Mode 0 stops shut from being listed; the root is opened to 0755 so that the ordinary
        // user in the child can enter it.
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("shut"))).constData(), 0) ==
                0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The child joins the relative folders with '|' and appends "|reported" when any message
        // was shown, so one byte string carries both results back.
        const auto answer = RunUnprivileged([&] {
            ScriptedPrompts prompts;
            RecordingPump pump;
            return Scan(dir.path(), prompts, pump).join(QLatin1Char('|')).toUtf8() +
                   (prompts.messages.isEmpty() ? "" : "|reported");
        });
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("shut"))).constData(), 0755);
        QVERIFY(answer);
        // The leading empty element is the root; shut and shut/inner are missing and no report was
        // made.
        QCOMPARE(QString::fromUtf8(*answer), QStringLiteral("|open|z|open/inner"));
    }

    // A folder that may be listed but not searched names files nobody can
    // stat or open: none of them is listed.
    void anUnsearchableFolderListsNoFiles() {
        QTemporaryDir dir;
        MakeTree(dir.path(), {"listed", "open"}, {"listed/a.psd", "open/b.psd"});
        const QString listed = dir.filePath(QStringLiteral("listed"));
        // Mode 0644 lets listed be read but not searched, so its names are visible but cannot be
        // looked up.
        QVERIFY(::chmod(QFile::encodeName(listed).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // Both folders are listed in the child; only b.psd from the open folder comes back.
        const auto answer = RunUnprivileged([&] {
            QStringList names;
            for (const QString& folder : {listed, dir.filePath(QStringLiteral("open"))}) {
                for (const QString& name : ListFolderFiles(folder, QStringLiteral("*.psd"))) {
                    names << name;
                }
            }
            return names.join(QLatin1Char('|')).toUtf8();
        });
        ::chmod(QFile::encodeName(listed).constData(), 0755);
        QVERIFY(answer);
        QCOMPARE(QString::fromUtf8(*answer), QStringLiteral("b.psd"));
    }

    // The attribute test after a listing still sees a file that has gone
    // since, so the add can report it.
    void aFileGoneSinceItsListingIsNoticed() {
        // The stamp is filled by the listing, and FolderAttributes reads attributes against it
        // after b.psd is removed: b no longer exists and its attributes are nullopt, while the
        // dot-prefixed name counts as hidden and archive.
        QTemporaryDir dir;
        MakeTree(dir.path(), {}, {"a.psd", "b.psd", ".h.psd"});
        std::optional<FolderStamp> stamp;
        const std::vector<QString> names =
            ListFolderFiles(dir.path(), QStringLiteral("*.psd"), &stamp);
        QCOMPARE(names.size(), size_t(3));
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("b.psd"))));
        const FolderAttributes attributes(dir.path(), stamp);
        QVERIFY(attributes.exists(QStringLiteral("a.psd")));
        QVERIFY(!attributes.exists(QStringLiteral("b.psd")));
        QCOMPARE(attributes.of(QStringLiteral(".h.psd")),
                 std::optional<int>(kAttrHidden | kAttrArchive));
        QCOMPARE(attributes.of(QStringLiteral("b.psd")), std::nullopt);
    }

    // The scan that keeps each folder's files finds the same folders, and for
    // each the same files as a listing of its own would.
    void theFilesKeptByTheScanAreTheListingsFiles() {
        ScratchDir dir;
        // The tree adds a loop link, a file link, a dangling link, a folder link named like a
        // .psd, a file with an invalid byte and a pipe named pipe.psd, so the kept files face
        // every special case.
        MakeTree(dir.path(), {"a/b", "c", "жёлтый", "d/e/f"},
                 {"top.psd", "a/x.psd", "a/y.txt", "a/b/.h.psd", "c/C.PSD", "жёлтый/ц.psd",
                  "d/e/f/deep.psd"});
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("a/b/up"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("a/x.psd")),
                            dir.filePath(QStringLiteral("c/link.psd"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.psd")),
                            dir.filePath(QStringLiteral("c/dangling.psd"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("a")),
                            dir.filePath(QStringLiteral("c/folder.psd"))));
        const QByteArray invalid = QFile::encodeName(dir.path()) + "/c/bad\xff.psd";
        const int fd = ::open(invalid.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("d/pipe.psd"))).constData(),
                         0644) == 0);

        ScriptedPrompts prompts;
        RecordingPump pump;
        QStringList plain = {dir.path() + QLatin1Char('/')};
        // The plain scan and the one keeping files must produce the same folder list in the same
        // order.
        GetSubDirectories2016(plain, true, pump, prompts);
        QStringList keeping = {dir.path() + QLatin1Char('/')};
        ScannedFiles files;
        GetSubDirectories2016(keeping, true, pump, prompts, QStringLiteral("*.psd"), files);
        QCOMPARE(keeping, plain);
        QCOMPARE(Relative(dir.path(), keeping),
                 QStringList({"", "a", "c", "d", "жёлтый", "a/b", "d/e", "d/e/f"}));
        // For each folder the kept files must equal a fresh listing; both are sorted first because
        // only the set is compared.
        for (const QString& folder : std::as_const(plain)) {
            QVERIFY2(files.contains(folder), qPrintable(folder));
            const std::vector<QString> listed = ListFolderFiles(folder, QStringLiteral("*.psd"));
            QStringList expected(listed.begin(), listed.end());
            QStringList kept(files[folder].begin(), files[folder].end());
            expected.sort();
            kept.sort();
            QCOMPARE(kept, expected);
        }
        // In c only C.PSD and the file link are kept: the dangling link, the folder link and the
        // invalid name are dropped, and the pattern matches regardless of case.
        QCOMPARE(files[dir.path() + QStringLiteral("/c/")].size(), size_t(2));  // C.PSD, link.psd
        QVERIFY(prompts.messages.isEmpty());
    }

    void listFolderFilesByPattern() {
        ScratchDir dir;
        // x.psd is a folder and must not be listed as a file, although its name matches.
        MakeTree(dir.path(), {"x.psd", "empty"},
                 {"a.psd", "b.txt", ".h.psd", "C.PSD", "~lock.psd"});
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("a.psd")),
                            dir.filePath(QStringLiteral("link.psd"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.psd")),
                            dir.filePath(QStringLiteral("dangling.psd"))));
        const QByteArray invalid = QFile::encodeName(dir.path()) + "/bad\xff.psd";
        const int fd = ::open(invalid.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        auto list = [](const QString& folder, const QString& pattern) {
            const std::vector<QString> names = ListFolderFiles(folder, pattern);
            return QStringList(names.begin(), names.end());
        };
        // The result is sorted without regard to case, keeps dot and tilde names and the link to a
        // file, and leaves out the dangling link and the invalid name.
        QCOMPARE(list(dir.path(), QStringLiteral("*.psd")),
                 QStringList({".h.psd", "a.psd", "C.PSD", "link.psd", "~lock.psd"}));
        // A trailing separator on the folder is accepted, and "*.*" also matches b.txt.
        QCOMPARE(list(dir.path() + QLatin1Char('/'), QStringLiteral("*.*")),
                 QStringList({".h.psd", "a.psd", "b.txt", "C.PSD", "link.psd", "~lock.psd"}));
        QCOMPARE(list(dir.filePath(QStringLiteral("empty")), QStringLiteral("*.*")), QStringList());
        // A folder that does not exist throws StepFailure instead of returning an empty list.
        QVERIFY_THROWS_EXCEPTION(
            StepFailure,
            ListFolderFiles(dir.filePath(QStringLiteral("missing")), QStringLiteral("*.*")));
    }
};

QTEST_MAIN(FolderScanTest)
#include "tst_folder_scan.moc"
