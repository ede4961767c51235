// Path helpers, wildcard matching and name tests.
#include "FolderScan.h"
#include "Paths.h"
#include "RecordingPump.h"
#include "ScriptedServices.h"
#include "Unprivileged.h"
#include "Wildcard.h"
#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QTest>

using namespace jopalite;
using jopalite::testing::kUnprivilegedId;
using jopalite::testing::RecordingPump;
using jopalite::testing::RunUnprivileged;

namespace {

// Creates an empty file, or empties an existing one; QFile closes it when it is destroyed. A
// failed QVERIFY returns only from this helper, so the calling test keeps running after the
// failure is recorded.
void Touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

class PathsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows pin one left-to-right pass that turns each pair of separators into one. For
    // "/a///b", the first pair becomes one separator and the third stays, giving "/a//b"; four in
    // a row likewise become two. A path that starts with two separators keeps two at its start, as
    // in "//srv/share//x" and "//a.psd".
    void collapse_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("doubled in the middle") << "/out//x.jpg"
                                               << "/out/x.jpg";
        QTest::newRow("three become two in one pass") << "/a///b"
                                                      << "/a//b";
        QTest::newRow("four become two") << "/a////b"
                                         << "/a//b";
        QTest::newRow("network path keeps two") << "//srv/share//x"
                                                << "//srv/share/x";
        QTest::newRow("three leading become two") << "///srv/x"
                                                  << "//srv/x";
        QTest::newRow("one leading stays one") << "/dir/x"
                                               << "/dir/x";
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("root joined with a name") << "//a.psd"
                                                 << "//a.psd";
        QTest::newRow("relative") << "a//b"
                                  << "a/b";
        QTest::newRow("empty") << ""
                               << "";
    }
    void collapse() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(CollapseDoubleBackslashes(path), expected);
    }

    // The file name is the text after the last separator, and is empty for a path ending in one.
    // The extension is cut at the last dot of that name, unless the only dot is its first
    // character.
    void names_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("withoutExtension");
        QTest::newRow("plain") << "/a/b.psd"
                               << "b.psd"
                               << "b";
        QTest::newRow("no folder") << "b.psd"
                                   << "b.psd"
                                   << "b";
        QTest::newRow("two dots") << "/p/a.b.psd"
                                  << "a.b.psd"
                                  << "a.b";
        // A name whose only dot is its first character has no extension, so ".psd" comes back
        // whole.
        QTest::newRow("leading dot is no extension") << "/p/.psd"
                                                     << ".psd"
                                                     << ".psd";
        QTest::newRow("no extension") << "/p/readme"
                                      << "readme"
                                      << "readme";
        QTest::newRow("folder") << "/a/"
                                << ""
                                << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("dot in a folder name only") << "/a.d/readme"
                                                   << "readme"
                                                   << "readme";
    }
    // RemoveExtension is applied to the result of GetFileName, not to the whole path. That is why
    // the dot in "a.d" can never count as an extension.
    void names() {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        QFETCH(QString, withoutExtension);
        QCOMPARE(GetFileName(path), fileName);
        QCOMPARE(RemoveExtension(GetFileName(path)), withoutExtension);
    }

    // The rows pin these rules: matching ignores case, non-ASCII letters included. "*" matches any
    // run of characters, including none, and "?" matches exactly one. The pattern must cover the
    // whole name, so "c.psdx" fails "*.psd". A separator in the pattern matches nothing in a bare
    // name.
    void wildcard_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("extension") << "a.psd"
                                   << "*.psd" << true;
        QTest::newRow("any case") << "B.PsD"
                                  << "*.psd" << true;
        QTest::newRow("other extension") << "c.txt"
                                         << "*.psd" << false;
        QTest::newRow("longer extension") << "c.psdx"
                                          << "*.psd" << false;
        QTest::newRow("all with dot") << "c.txt"
                                      << "*.*" << true;
        // "*.*" also matches a name with no dot at all, so it stands for every file.
        QTest::newRow("all without dot") << "readme"
                                         << "*.*" << true;
        QTest::newRow("question mark") << "a1.psd"
                                       << "a?.psd" << true;
        QTest::newRow("question mark needs a character") << "a.psd"
                                                         << "a?.psd" << false;
        QTest::newRow("star in the middle") << "shot-2021-final.psd"
                                            << "shot*final.psd" << true;
        QTest::newRow("non-ASCII letters ignore case") << "ÉTÉ.PSD"
                                                       << "été.psd" << true;
        QTest::newRow("separator matches nothing") << "a.psd"
                                                   << "x/*.psd" << false;
        // "*..psd" asks for two dots before "psd", and "a.psd" has only one, so it does not match.
        QTest::newRow("leading dot typed") << "a.psd"
                                           << "*..psd" << false;
    }
    void wildcard() {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(MatchesWildcard(name, pattern), matches);
    }

    // Tab, DEL (127) and the C1 control 0x85 count as unusual, and so does "?". Code 160, the
    // first code past the C1 range, does not, and neither do letters from any script. An empty
    // name is not unusual.
    void unusualCharacters_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unusual");
        QTest::newRow("plain") << "photos" << false;
        QTest::newRow("accents") << "été" << false;
        QTest::newRow("cyrillic and han") << "жизнь 漢字" << false;
        QTest::newRow("tab") << "a\tb" << true;
        QTest::newRow("delete") << QString("a") + QChar(127) << true;
        QTest::newRow("C1 control") << QString("a") + QChar(0x85) << true;
        QTest::newRow("first past C1") << QString("a") + QChar(160) << false;
        QTest::newRow("question mark") << "what?" << true;
        // The literal is split so that "b" is not read as a further hex digit of the "\xff"
        // escape. fromUtf8 replaces the invalid byte with U+FFFD, so this row checks that the
        // replacement character is flagged.
        QTest::newRow("bytes not UTF-8") << QString::fromUtf8(
                                                "a\xff"
                                                "b")
                                         << true;
        QTest::newRow("empty") << "" << false;
    }
    void unusualCharacters() {
        QFETCH(QString, name);
        QFETCH(bool, unusual);
        QCOMPARE(HasUnusualCharacters(name), unusual);
    }

    // FileExists is true for files and folders alike. FolderExists is true only for folders, and
    // FileExistsOnDisk only for files. All three are false for a missing path and for an empty
    // one.
    void fileAndFolderTests() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("f.psd"));
        Touch(file);
        QVERIFY(FileExists(file));
        QVERIFY(FileExists(dir.path()));
        QVERIFY(!FileExists(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!FileExists(QString()));
        QVERIFY(FolderExists(dir.path()));
        QVERIFY(!FolderExists(file));
        QVERIFY(!FolderExists(QString()));
        QVERIFY(!FolderExists(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(FileExistsOnDisk(file));
        QVERIFY(!FileExistsOnDisk(dir.path()));
        QVERIFY(!FileExistsOnDisk(dir.filePath(QStringLiteral("missing"))));
        // Mode 0 removes every permission bit, the owner's included. The check that follows shows
        // FileExistsOnDisk does not need to open or read the file.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0) == 0);
        QVERIFY2(FileExistsOnDisk(file), "an unreadable file still exists");
    }

    // The attributes are derived from what the file system reports. A plain file gets archive, and
    // a leading dot in the name adds hidden. A folder gets directory alone, a symbolic link to a
    // folder adds reparse point, and a missing path gives nullopt.
    void derivedAttributes() {
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("a.psd"));
        const QString dot = dir.filePath(QStringLiteral(".hidden.psd"));
        Touch(plain);
        Touch(dot);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        // QFile::link makes "link" a symbolic link pointing at the "sub" folder.
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("sub")), dir.filePath(QStringLiteral("link"))));
        QCOMPARE(GetAttr(plain), std::optional<int>(kAttrArchive));
        QCOMPARE(GetAttr(dot), std::optional<int>(kAttrHidden | kAttrArchive));
        QCOMPARE(GetAttr(dir.filePath(QStringLiteral("sub"))), std::optional<int>(kAttrDirectory));
        QCOMPARE(GetAttr(dir.filePath(QStringLiteral("link"))),
                 std::optional<int>(kAttrDirectory | kAttrReparsePoint));
        QCOMPARE(GetAttr(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    }

    // A file with owner-read permission only must still be removed. A missing file must pass
    // without a failure. A folder that carries a file's name must be left in place. The three
    // calls together must run the pump three times.
    void deleteFileForced() {
        QTemporaryDir dir;
        RecordingPump pump;
        const QString readOnly = dir.filePath(QStringLiteral("ro.jpg"));
        Touch(readOnly);
        // Removing an entry depends on write permission on its folder, not on the file's own mode,
        // so a read-only file can still go.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
        DeleteFileForced(readOnly, pump);
        QVERIFY(!QFile::exists(readOnly));
        DeleteFileForced(dir.filePath(QStringLiteral("missing.jpg")), pump);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("keep.jpg")));
        DeleteFileForced(dir.filePath(QStringLiteral("keep.jpg")), pump);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("keep.jpg"))).isDir());
        QCOMPARE(pump.calls, 3);
    }

    // Removal never changes a file's mode: when its folder keeps it, a
    // read-only file stays read-only.
    void aFileThatCannotBeRemovedKeepsItsMode() {
        // The file is set to 0444 and its folder to 0555, so a process that cannot write the
        // folder can remove nothing in it.
        QTemporaryDir dir;
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        const QString file = locked + QStringLiteral("/ro.jpg");
        Touch(file);
        const QByteArray native = QFile::encodeName(file);
        QVERIFY(::chmod(native.constData(), 0444) == 0);
        // The file is the child's own; its folder is not writable by it.
        if (::geteuid() == 0) {
            QVERIFY(::chown(native.constData(), kUnprivilegedId, kUnprivilegedId) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0555) == 0);
        // The temporary folder is opened to 0755, so the child can pass through it to reach the
        // locked folder.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const auto answer = RunUnprivileged([&] {
            RecordingPump pump;
            DeleteFileForced(file, pump);
            return QByteArray(QFile::exists(file) ? "kept" : "removed");
        });
        // The file's mode is read while the folder is still locked. The folder is then made
        // writable again before any QCOMPARE, because a failing comparison returns at once and
        // would otherwise leave a tree the temporary folder cannot delete.
        struct stat info {};
        const bool stated = ::stat(native.constData(), &info) == 0;
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        // The answer is compared as an optional, so an empty result from RunUnprivileged fails the
        // check just as "removed" does.
        QCOMPARE(answer, std::optional<QByteArray>("kept"));
        QVERIFY(stated);
        // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits. The file must still be exactly 0444.
        QCOMPARE(info.st_mode & 07777, mode_t(0444));
    }

    // The desktop path must end in exactly one separator, never two.
    void desktopFolderEndsWithASeparator() {
        const QString desktop = GetDesktopFolder();
        QVERIFY(desktop.endsWith(QLatin1Char('/')));
        QVERIFY(!desktop.endsWith(QStringLiteral("//")));
    }
};

QTEST_MAIN(PathsTest)
#include "tst_paths.moc"
