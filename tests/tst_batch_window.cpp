// Filling, ordering and emptying the list through the real window, with
// scripted prompts and real folders.
#include "FileList.h"
#include "RecordingPump.h"
#include "RowCarrier.h"
#include "SampleFiles.h"
#include "ScratchDir.h"
#include "TestServices.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QTest>
#include <cstring>

using namespace jopalite;
using namespace jopalite::testing;

namespace {

// Each entry is a path relative to root and may name subfolders, which are made first; every file
// is created empty. A failed QVERIFY here leaves only this helper, but the failure is still
// recorded against the calling test.
void MakeFiles(const QString& root, const QStringList& files) {
    for (const QString& file : files) {
        // mkpath is given the file's parent folder, so "sub/deeper/e.psd" makes sub/deeper; for a
        // top-level name the parent is root itself, which already exists and still counts as
        // success.
        QVERIFY(QDir(root).mkpath(QFileInfo(root + QLatin1Char('/') + file).path()));
        // Opening for writing is what creates the file; the QFile closes it when it goes out of
        // scope at the end of each pass.
        QFile touched(root + QLatin1Char('/') + file);
        QVERIFY(touched.open(QIODevice::WriteOnly));
    }
}

// Reads every row through the list's 1-based Text accessor, from 1 to Count, so the result follows
// the order the view shows.
QStringList Rows(Form1& form) {
    QStringList rows;
    for (int i = 1; i <= form.fileList().Count(); ++i) {
        rows << form.fileList().Text(i);
    }
    return rows;
}

// Gives the absolute paths the window is expected to list, in the same order as names, with
// exactly one slash between folder and name.
QStringList Prefixed(const QString& folder, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
        paths << folder + QLatin1Char('/') + name;
    }
    return paths;
}

// Rows here are 1-based like FileList::Text, so row 1 maps to model index 0; the centre is in
// viewport coordinates, which is where mouse events are sent.
QPoint RowCentre(Form1& form, int row) {
    return form.ListView1->visualRect(form.fileList().index(row - 1)).center();
}

// Qt expects the button that caused the event to be NoButton for a move, so only presses, releases
// and double-clicks name LeftButton; buttons carries which buttons are held during the event.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Drags a mime payload over the list and drops it; true when the drag was accepted.
bool DragAndDrop(Form1& form, QMimeData* data) {
    // Item views take drag events on their viewport rather than the view itself, so both events go
    // there.
    QWidget* viewport = form.ListView1->viewport();
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // Acceptance is read from the enter event; the drop is sent even when the enter was refused,
    // so the tests can also check that a refused drop adds nothing. The mime data stays owned by
    // the caller.
    const bool accepted = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return accepted;
}

// Makes one directory entry of the given kind at path (what a link leads to
// goes at target); false when the system would not make it.
bool MakeEntry(const QByteArray& path, const QString& kind, const QByteArray& target = {}) {
    if (kind == QLatin1String("regular file")) {
        // Creates the file with mode 0644 and closes it at once; success needs both the open and
        // the close.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }
    if (kind == QLatin1String("FIFO")) {
        return ::mkfifo(path.constData(), 0644) == 0;
    }
    if (kind == QLatin1String("socket")) {
        // The address starts zeroed, so any path that passes the length check below keeps a
        // terminating NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path that would fill sun_path leaves no room for that NUL; returning false makes the
        // test skip instead of failing.
        if (size_t(path.size()) >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        // After the descriptor is closed, the bound socket node stays in the folder, so it can be
        // scanned and dropped.
        return bound;
    }
    if (kind == QLatin1String("link to a regular file")) {
        // The target is created first and the link then points at it by its full path; the link
        // only counts as made when both steps succeed.
        return MakeEntry(target, QStringLiteral("regular file")) &&
               ::symlink(target.constData(), path.constData()) == 0;
    }
    if (kind == QLatin1String("link to a FIFO")) {
        return MakeEntry(target, QStringLiteral("FIFO")) &&
               ::symlink(target.constData(), path.constData()) == 0;
    }
    if (kind == QLatin1String("link to a device")) {
        // No target is created here: the link leads to the null character device, which already
        // exists.
        return ::symlink("/dev/null", path.constData()) == 0;
    }
    // An unknown kind reports failure, so the caller skips that row.
    return false;
}

}  // namespace

// A Qt Test class: each private slot is one test function, and a slot ending in _data supplies the
// rows for the slot of the same name.
class BatchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void addFolderEndToEnd() {
        TestWindow test;
        Form1& form = test.load();
        QTemporaryDir tree;
        MakeFiles(tree.path(), {"a.psd", "b.PSD", "c.txt", "~temp.psd", ".dot.psd", "sub/d.psd",
                                "sub/deeper/e.psd", "été/f.psd"});
        test.prompts.inputAnswers = {QStringLiteral("psd")};
        test.prompts.folderAnswers = {tree.path()};
        QList<PointerState> pointerWhileScanning;
        // The zero-delay timer can only fire if the scan processes events while it runs, so
        // exactly one sample proves the pointer was already busy during the scan.
        QTimer::singleShot(0, &form, [&] { pointerWhileScanning << form.pointer().state(); });
        form.PushButton3->click();
        QCOMPARE(pointerWhileScanning, QList<PointerState>({PointerState::BusyPointer}));
        // The expected order lists a folder's own files before deeper ones: a.psd and b.PSD first,
        // then sub/d.psd and été/f.psd, then sub/deeper/e.psd. The extension matches without
        // regard to case, while c.txt, ~temp.psd and .dot.psd are left out.
        QCOMPARE(Rows(form), Prefixed(tree.path(), {"a.psd", "b.PSD", "sub/d.psd", "été/f.psd",
                                                    "sub/deeper/e.psd"}));
        // The prompt is compared byte for byte, including its two carriage returns.
        QCOMPARE(test.prompts.inputPrompts.last(),
                 QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all "
                                "txt files, doc for all doc files, etc.)"));
        QCOMPARE(test.prompts.inputDefaults.last(), QStringLiteral("psd"));
        QCOMPARE(test.prompts.folderPrompts.last(), QStringLiteral("Please select folder:"));
        // With no folder stored yet, the folder dialog starts from an empty path.
        QCOMPARE(test.prompts.folderStarts.last(), QString());
        QCOMPARE(test.settings.Read(QStringLiteral("LastFolder"), QString()), tree.path());
        QCOMPARE(form.pointer().state(), PointerState::DefaultPointer);
        QVERIFY(test.prompts.messages.isEmpty());

        // All files, remembered extension and folder, duplicates allowed.
        test.prompts.inputAnswers = {QStringLiteral("*")};
        test.prompts.folderAnswers = {tree.filePath(QStringLiteral("sub"))};
        form.PushButton3->click();
        // The default offered is the extension stored by the previous add, not the one about to be
        // given.
        QCOMPARE(test.prompts.inputDefaults.last(), QStringLiteral("psd"));
        QCOMPARE(test.prompts.folderStarts.last(), tree.path());
        // The first five rows stay in place and the new ones are appended after them; sub/d.psd
        // appears a second time because adding never drops a row that is already listed.
        QCOMPARE(Rows(form).mid(5), Prefixed(tree.path(), {"sub/d.psd", "sub/deeper/e.psd"}));
        QCOMPARE(test.settings.Read(QStringLiteral("Extension"), QString()), QStringLiteral("*"));
    }

    void cancellingTheQuestionsStopsQuietly() {
        TestWindow test;
        Form1& form = test.load();
        // An empty answer acts as a cancel: no folder is asked for and no extension is stored.
        test.prompts.inputAnswers = {QString()};
        form.PushButton3->click();
        QVERIFY(test.prompts.folderPrompts.isEmpty());
        QCOMPARE(test.settings.Read(QStringLiteral("Extension"), QStringLiteral("absent")),
                 QStringLiteral("absent"));
        test.prompts.inputAnswers = {QStringLiteral("tif")};
        test.prompts.folderAnswers = {QString()};
        form.PushButton3->click();
        // The extension is stored as soon as it is answered, even when the folder question is then
        // cancelled, while LastFolder is left unwritten.
        QCOMPARE(test.settings.Read(QStringLiteral("Extension"), QString()), QStringLiteral("tif"));
        QCOMPARE(test.settings.Read(QStringLiteral("LastFolder"), QStringLiteral("absent")),
                 QStringLiteral("absent"));
        QCOMPARE(form.fileList().Count(), 0);
        QVERIFY(test.prompts.messages.isEmpty());
    }

    void rootFolderGivesSingleSeparators() {
        TestWindow test;
        Form1& form = test.load();
        // Files picked in the root folder: the root's separator is not doubled.
        test.prompts.fileAnswers = {{QStringLiteral("/a.psd"), QStringLiteral("/b.psd")}};
        form.PushButton1->click();
        QCOMPARE(Rows(form), QStringList({"/a.psd", "/b.psd"}));
    }

    void addFilesByDialog() {
        TestWindow test;
        Form1& form = test.load();
        // Each click takes the next answer list in order; the empty middle list stands for a
        // cancelled dialog, which adds nothing.
        test.prompts.fileAnswers = {
            {QStringLiteral("/work/a.psd")},
            {},
            {QStringLiteral("/work/a.psd"), QStringLiteral("/work/b c.psd")}};
        form.PushButton1->click();
        form.PushButton1->click();
        form.PushButton1->click();
        // A repeated path is kept, and a space in a name passes through unchanged.
        QCOMPARE(Rows(form), QStringList({"/work/a.psd", "/work/a.psd", "/work/b c.psd"}));
        // The dialog is opened on every click, including the cancelled one, so there are three
        // titles and three filters.
        QCOMPARE(test.prompts.fileDialogTitles,
                 QStringList(3, QStringLiteral(
                                    "Add File(s) - Hold Ctrl or Shift to select multiple files")));
        QCOMPARE(test.prompts.fileDialogFilters,
                 QStringList(3, QStringLiteral("Photoshop Files (*.psd)|*.psd|")));
        QVERIFY(test.prompts.messages.isEmpty());
    }

    void removingAndClearing() {
        TestWindow test;
        Form1& form = test.load();
        for (const char* path : {"/p/1.psd", "/p/2.psd", "/p/3.psd"}) {
            form.fileList().Append(QString::fromLatin1(path));
        }
        form.ListView1->setCurrentIndex(form.fileList().index(1));
        // A key other than Delete removes nothing.
        QTest::keyClick(form.ListView1, Qt::Key_A);
        QCOMPARE(form.fileList().Count(), 3);
        // Delete removes the current row, model index 1, which is "/p/2.psd".
        QTest::keyClick(form.ListView1, Qt::Key_Delete);
        QCOMPARE(Rows(form), QStringList({"/p/1.psd", "/p/3.psd"}));

        // The hourglass guards removal and clearing.
        form.pointer().set(PointerState::BusyPointer);
        form.ListView1->setCurrentIndex(form.fileList().index(0));
        QTest::keyClick(form.ListView1, Qt::Key_Delete);
        // While the pointer is busy, Delete, a double-click and the clear button are all ignored,
        // so both rows remain.
        SendMouse(form.ListView1->viewport(), QEvent::MouseButtonDblClick, RowCentre(form, 1),
                  Qt::LeftButton);
        form.PushButton4->click();
        QCOMPARE(form.fileList().Count(), 2);

        form.pointer().set(PointerState::DefaultPointer);
        // With the default pointer, double-clicking row 1 removes "/p/1.psd".
        SendMouse(form.ListView1->viewport(), QEvent::MouseButtonDblClick, RowCentre(form, 1),
                  Qt::LeftButton);
        QCOMPARE(Rows(form), QStringList({"/p/3.psd"}));
        form.PushButton4->click();
        QCOMPARE(form.fileList().Count(), 0);
        // Delete on an empty list must do nothing and report nothing.
        QTest::keyClick(form.ListView1, Qt::Key_Delete);
        QVERIFY(test.prompts.messages.isEmpty());
    }

    // Carrying row 1 down over rows 2 and 3 gives 2, 3, 1 with row 3 selected;
    // a carried path never trades places with an equal one.
    void reorderByDragging() {
        TestWindow test;
        Form1& form = test.load();
        form.resize(form.size());
        for (const char* path : {"/p/1.psd", "/p/2.psd", "/p/3.psd", "/p/2.psd"}) {
            form.fileList().Append(QString::fromLatin1(path));
        }
        QWidget* viewport = form.ListView1->viewport();
        SendMouse(viewport, QEvent::MouseButtonPress, RowCentre(form, 1), Qt::LeftButton);
        // Each move over another row exchanges the carried row with it: over row 2 the list
        // becomes 2, 1, 3, and over row 3 it becomes 2, 3, 1.
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 2), Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 3), Qt::LeftButton);
        QCOMPARE(Rows(form), QStringList({"/p/2.psd", "/p/3.psd", "/p/1.psd", "/p/2.psd"}));
        // currentIndex is 0-based, so 2 means the third row, where the carried path now sits.
        QCOMPARE(form.ListView1->currentIndex().row(), 2);
        SendMouse(viewport, QEvent::MouseButtonRelease, RowCentre(form, 3), Qt::NoButton);
        // Releasing the button puts the cursor back to the ordinary arrow.
        QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

        // Carry row 1 ("/p/2.psd") over row 4 which holds the same path: nothing moves.
        SendMouse(viewport, QEvent::MouseButtonPress, RowCentre(form, 1), Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 4), Qt::LeftButton);
        QCOMPARE(Rows(form), QStringList({"/p/2.psd", "/p/3.psd", "/p/1.psd", "/p/2.psd"}));
        // Jumping over rows exchanges just the two.
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 3), Qt::LeftButton);
        QCOMPARE(Rows(form), QStringList({"/p/1.psd", "/p/3.psd", "/p/2.psd", "/p/2.psd"}));
        SendMouse(viewport, QEvent::MouseButtonRelease, RowCentre(form, 3), Qt::NoButton);

        // Moving without a pressed button carries nothing.
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 1), Qt::NoButton);
        // The list is unchanged from the previous step.
        QCOMPARE(Rows(form), QStringList({"/p/1.psd", "/p/3.psd", "/p/2.psd", "/p/2.psd"}));
    }

    // Scrolling follows an exchange only: near the top edge the row above the
    // hovered one is revealed, near the bottom edge the row below.
    void scrollingFollowsAnExchange_data() {
        QTest::addColumn<int>("carried");
        QTest::addColumn<int>("hover");
        QTest::addColumn<int>("edge");
        // reveal is the 1-based row expected to be scrolled into view; -1 marks a row where no
        // exchange should happen at all.
        QTest::addColumn<int>("reveal");  // 0 for none
        // Carrying row 6 onto row 5 at the top edge should reveal row 4, the row above the hovered
        // one.
        QTest::newRow("top edge over row 5") << 6 << 5 << int(RowCarrier::Edge::Top) << 4;
        // Row 1 has no row above it, so nothing is revealed.
        QTest::newRow("top edge over row 1") << 2 << 1 << int(RowCarrier::Edge::Top) << 0;
        QTest::newRow("bottom edge over row 3") << 2 << 3 << int(RowCarrier::Edge::Bottom) << 4;
        // Row 6 is the last row, so there is no row below it to reveal.
        QTest::newRow("bottom edge over the last row")
            << 5 << 6 << int(RowCarrier::Edge::Bottom) << 0;
        QTest::newRow("away from the edges") << 1 << 4 << int(RowCarrier::Edge::None) << 0;
        // Hovering over the carried row itself exchanges nothing, so move returns no value.
        QTest::newRow("no exchange, no scroll") << 3 << 3 << int(RowCarrier::Edge::Top) << -1;
    }
    void scrollingFollowsAnExchange() {
        QFETCH(int, carried);
        QFETCH(int, hover);
        QFETCH(int, edge);
        QFETCH(int, reveal);
        // A bare list and carrier are used, so the exchange logic is tested without a window.
        FileList list;
        for (int i = 1; i <= 6; ++i) {
            list.Append(QStringLiteral("/p/%1.psd").arg(i));
        }
        RowCarrier carrier;
        carrier.press();
        // press must come before carry; together they mark the carried row, just as a mouse press
        // on a row does in the window.
        carrier.carry(carried);
        const auto exchange = carrier.move(list, hover, RowCarrier::Edge(edge));
        if (reveal < 0) {
            QVERIFY(!exchange);
            return;
        }
        QVERIFY(exchange);
        QCOMPARE(exchange->selected, hover);
        QCOMPARE(exchange->reveal.value_or(0), reveal);
        // After the exchange the hovered row holds the carried path: for the first data row,
        // Text(5) becomes "/p/6.psd".
        QCOMPARE(list.Text(hover), QStringLiteral("/p/%1.psd").arg(carried));
        // The carrier follows its row, so it now carries the hovered position; further moves start
        // from there.
        QCOMPARE(carrier.carried(), std::optional<int>(hover));
    }

    // A row reached with the keyboard is the selected row, and so the one a
    // drag carries.
    void aRowReachedWithTheKeyboardIsCarried() {
        TestWindow test;
        Form1& form = test.load();
        for (const char* path : {"/p/1.psd", "/p/2.psd", "/p/3.psd"}) {
            form.fileList().Append(QString::fromLatin1(path));
        }
        QWidget* viewport = form.ListView1->viewport();
        SendMouse(viewport, QEvent::MouseButtonPress, RowCentre(form, 1), Qt::LeftButton);
        // A press and release on row 1 only selects it.
        SendMouse(viewport, QEvent::MouseButtonRelease, RowCentre(form, 1), Qt::NoButton);
        QTest::keyClick(form.ListView1, Qt::Key_Down);
        // Down moves the current row to model index 1, which is row 2.
        QCOMPARE(form.ListView1->currentIndex().row(), 1);
        // A press below the rows, then a move over row 1: row 2 travels there.
        SendMouse(viewport, QEvent::MouseButtonPress, QPoint(5, viewport->height() - 3),
                  Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 1), Qt::LeftButton);
        // The press below the three rows selects nothing new, so the move carries the
        // keyboard-selected row 2 up to row 1.
        QCOMPARE(Rows(form), QStringList({"/p/2.psd", "/p/1.psd", "/p/3.psd"}));
    }

    // Rows appended in bulk keep the model's contract with its views.
    void aBulkAddKeepsTheModelsContract() {
        TestWindow test;
        Form1& form = test.load();
        QTemporaryDir tree;
        QStringList files;
        for (int folder = 0; folder < 40; ++folder) {
            for (int file = 0; file < 5; ++file) {
                files << QStringLiteral("f%1/%2.psd").arg(folder).arg(file);
            }
        }
        MakeFiles(tree.path(), files);
        // The tester is attached before the add so that it checks every signal the 200 insertions
        // emit; it reports any breach as a QtTest failure.
        QAbstractItemModelTester tester(&form.fileList(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        test.prompts.inputAnswers = {QStringLiteral("psd")};
        test.prompts.folderAnswers = {tree.path()};
        form.PushButton3->click();
        // 40 folders with 5 files each give 200 rows, and Count and rowCount must agree.
        QCOMPARE(form.fileList().Count(), 200);
        QCOMPARE(form.fileList().rowCount(), 200);
    }

    void removedCarriedRowIsForgotten() {
        TestWindow test;
        Form1& form = test.load();
        for (const char* path : {"/p/1.psd", "/p/2.psd", "/p/3.psd"}) {
            form.fileList().Append(QString::fromLatin1(path));
        }
        QWidget* viewport = form.ListView1->viewport();
        SendMouse(viewport, QEvent::MouseButtonPress, RowCentre(form, 3), Qt::LeftButton);
        // Row 3 becomes selected and is then deleted.
        SendMouse(viewport, QEvent::MouseButtonRelease, RowCentre(form, 3), Qt::NoButton);
        QTest::keyClick(form.ListView1, Qt::Key_Delete);
        QCOMPARE(form.fileList().Count(), 2);
        // A press outside any row, then moves: nothing is carried.
        SendMouse(viewport, QEvent::MouseButtonPress, QPoint(5, viewport->height() - 3),
                  Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, RowCentre(form, 1), Qt::LeftButton);
        // The carried position pointed at the deleted row; since nothing is carried, the remaining
        // two rows keep their order.
        QCOMPARE(Rows(form), QStringList({"/p/1.psd", "/p/2.psd"}));
        QVERIFY(test.prompts.messages.isEmpty());
    }

    void dropFilesAndFolders() {
        TestWindow test;
        Form1& form = test.load();
        QTemporaryDir tree;
        MakeFiles(tree.path(), {"A/a.psd", "A/b.jpg", "A/~lock.psd", "A/sub/c.psd", "B/z.txt",
                                "loose/~x.psd", "loose/notes.txt"});
        auto* data = new QMimeData;
        // Dropped entries come in the order of the URLs. A file dropped by itself is kept even
        // when its name starts with a tilde, while a dropped folder is expanded into all its
        // files, of every extension, except the one with a tilde.
        data->setUrls({QUrl::fromLocalFile(tree.filePath(QStringLiteral("loose/~x.psd"))),
                       QUrl::fromLocalFile(tree.filePath(QStringLiteral("A"))),
                       QUrl(QStringLiteral("https://example.com/x.psd")),
                       QUrl::fromLocalFile(tree.filePath(QStringLiteral("B"))),
                       QUrl::fromLocalFile(tree.filePath(QStringLiteral("loose/notes.txt")))});
        // The drop is accepted even though one URL is remote; that URL adds no row.
        QVERIFY(DragAndDrop(form, data));
        QCOMPARE(Rows(form), Prefixed(tree.path(), {"loose/~x.psd", "A/a.psd", "A/b.jpg",
                                                    "A/sub/c.psd", "B/z.txt", "loose/notes.txt"}));
        delete data;

        for (QMimeData* refused : {new QMimeData, new QMimeData}) {
            refused->setText(QStringLiteral("/etc/passwd"));
            // Refused drops leave the count at 6, so each payload also carries a remote URL beside
            // its text; neither text nor a remote URL may be accepted.
            if (form.fileList().Count() == 6) {
                refused->setUrls({QUrl(QStringLiteral("http://example.com/a.psd"))});
            }
            QVERIFY(!DragAndDrop(form, refused));
            delete refused;
        }
        QCOMPARE(form.fileList().Count(), 6);
        QVERIFY(test.prompts.messages.isEmpty());
    }

    // Only regular files (or links to them) with names that can be written
    // back become rows, whether a folder is added, a folder dropped or the
    // entry dropped itself; a dropped file URL is local only without a host
    // or with this host's name.
    void rowsNameFilesOnly_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<bool>("droppedItself");
        const QByteArray name("x.psd");
        const QString none;
        QTest::newRow("regular file") << "regular file" << name << none << true << true;
        QTest::newRow("link to a file") << "link to a regular file" << name << none << true << true;
        QTest::newRow("FIFO") << "FIFO" << name << none << false << true;
        QTest::newRow("socket") << "socket" << name << none << false << true;
        QTest::newRow("link to a FIFO") << "link to a FIFO" << name << none << false << true;
        QTest::newRow("link to a device") << "link to a device" << name << none << false << true;
        // A name whose bytes are not valid UTF-8 cannot be written back, so it gives no row either
        // way.
        QTest::newRow("name not UTF-8")
            << "regular file" << QByteArray("bad\xff.psd") << none << false << false;
        QTest::newRow("localhost") << "regular file" << name << "localhost" << true << true;
        QTest::newRow("this host")
            << "regular file" << name << QSysInfo::machineHostName() << true << true;
        // A URL naming another host is refused, so neither drop adds anything.
        QTest::newRow("another host")
            << "regular file" << name << "elsewhere.example" << false << false;
    }
    void rowsNameFilesOnly() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, name);
        QFETCH(QString, host);
        QFETCH(bool, inFolder);
        QFETCH(bool, droppedItself);
        ScratchDir tree;
        const QString folder = tree.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        // The entry path is built as raw bytes, so a name that is not valid UTF-8 reaches the
        // filesystem unchanged.
        const QByteArray entry = QFile::encodeName(folder) + '/' + name;
        // Link targets are made beside the folder rather than in it, so the folder holds only the
        // entry under test.
        if (!MakeEntry(entry, kind, QFile::encodeName(tree.filePath(QStringLiteral("target"))))) {
            QSKIP("the system will not make this kind of entry here");
        }
        const QString entryPath = folder + QLatin1Char('/') + QString::fromUtf8(name);
        // A URL as a file manager writes it, byte for byte.
        auto url = [&](const QByteArray& path) {
            return QUrl(QStringLiteral("file://") + host +
                        QString::fromLatin1(path.toPercentEncoding("/")));
        };

        TestWindow test;
        Form1& form = test.load();
        // The folder prompt only yields a local path, so the add-by-dialog check runs only when
        // there is no host.
        if (host.isEmpty()) {
            test.prompts.inputAnswers = {QStringLiteral("*")};
            test.prompts.folderAnswers = {folder};
            form.PushButton3->click();
            QCOMPARE(Rows(form), inFolder ? QStringList{entryPath} : QStringList{});
            form.fileList().Clear();
        }

        auto* data = new QMimeData;
        data->setUrls({url(QFile::encodeName(folder))});
        // The folder drop is accepted for any host except the foreign one.
        QCOMPARE(DragAndDrop(form, data), host != QLatin1String("elsewhere.example"));
        QCOMPARE(Rows(form), inFolder ? QStringList{entryPath} : QStringList{});
        form.fileList().Clear();

        data->setUrls({url(entry)});
        // Acceptance is not checked here; only the resulting rows are.
        DragAndDrop(form, data);
        QCOMPARE(Rows(form).size(), droppedItself ? 1 : 0);
        if (droppedItself) {
            QCOMPARE(Rows(form).first(), entryPath);
        }
        delete data;
        QVERIFY(test.prompts.messages.isEmpty());
    }

    void codecEdgesAndRoundTrip() {
        RecordingPump pump;
        const QString key = QString::fromLatin1(kSnapshotKey);
        // "Þ" is C3 9E in UTF-8: 0x9E + 'a' is exactly 255. "ß" is C3 9F: 256 wraps to 1.
        QCOMPARE(ShiftEncode(QStringLiteral("Þ"), key, pump).at(1).unicode(), char16_t(255));
        QCOMPARE(ShiftEncode(QStringLiteral("ß"), key, pump).at(1).unicode(), char16_t(1));
        // A single ASCII character encodes to a single output character.
        QCOMPARE(ShiftEncode(QStringLiteral("a"), key, pump), QString(QChar(u'a' + u'm')));
        QString every;
        // Codes from 128 up become two UTF-8 bytes each, so these cover both byte ranges.
        for (int code = 1; code <= 255; ++code) {
            every += QChar(code);
        }
        // The texts are an empty string, a '|'-joined pair of paths with a non-Latin name, every
        // code from 1 to 255, and a long text.
        const QStringList texts = {QString(),
                                   QStringLiteral("/opt/jopalite/Samples/a.psd|/b ж.psd"), every,
                                   QString(40000, QLatin1Char('x'))};
        for (const QString& text : texts) {
            const QString encoded = ShiftEncode(text, key, pump);
            for (const QChar c : encoded) {
                // No encoded character may be 0 or above 255.
                QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
            }
            // Decoding must give back exactly the original text.
            QCOMPARE(ShiftDecode(encoded, key, pump), text);
        }
    }

    void sampleRecordAndLoad() {
        QTemporaryDir program;
        MakeFiles(program.path(), {"Samples/a.psd", "Samples/b.psd", "Samples/c.psd"});
        // The window is built on a program folder that holds three samples; loading it records
        // them.
        TestWindow test(program.path());
        Form1& form = test.load();
        RecordingPump pump;
        const QString stored = test.settings.Read(QStringLiteral("Snapshot"), QString());
        const QString samples = program.filePath(QStringLiteral("Samples"));
        // The record decodes to the sample paths in name order, joined by '|'.
        QCOMPARE(ShiftDecode(stored, QString::fromLatin1(kSnapshotKey), pump),
                 Prefixed(samples, {"a.psd", "b.psd", "c.psd"}).join(QLatin1Char('|')));

        // Added later: not a sample. Deleted since: skipped. A second press adds nothing.
        MakeFiles(program.path(), {"Samples/d.psd"});
        QVERIFY(QFile::remove(program.filePath(QStringLiteral("Samples/b.psd"))));
        // Each press asks one question; the first answer declines and the second accepts opening
        // the folder.
        test.prompts.yesNoAnswers = {false, true};
        form.PushButton5->click();
        form.PushButton5->click();
        QCOMPARE(Rows(form), Prefixed(samples, {"a.psd", "c.psd"}));
        QCOMPARE(test.prompts.questions.size(), 2);
        QCOMPARE(test.prompts.questions[0].title, QStringLiteral("Jopalite"));
        QVERIFY(test.prompts.questions[0].text.startsWith(
            QStringLiteral("Would you like this software to open the folder")));
        // Only the accepting answer opens the samples folder, given as a URL that ends in a slash.
        QCOMPARE(test.shell.opened, QList<QUrl>({QUrl::fromLocalFile(samples + QLatin1Char('/'))}));

        // The record is taken once: a restart does not list the folder again.
        TestWindow restarted(program.path());
        // Writing the record before loading makes the restart behave as if samples had already
        // been recorded.
        restarted.settings.Write(QStringLiteral("Snapshot"), stored);
        restarted.load();
        // The record is left as it was, even though the folder now holds a, c and d.
        QCOMPARE(restarted.settings.Read(QStringLiteral("Snapshot"), QString()), stored);
    }

    void emptySamplesAndGarbageRecord() {
        TestWindow test;  // its samples folder is empty
        Form1& form = test.load();
        // An empty samples folder still stores a record, and that record is an empty string rather
        // than nothing.
        QCOMPARE(test.settings.Read(QStringLiteral("Snapshot"), QStringLiteral("absent")),
                 QString());
        QVERIFY(test.prompts.messages.isEmpty());
        for (const QString& garbage :
             {QStringLiteral("\x01\xff|||"), QStringLiteral("漢字"), QString()}) {
            test.settings.Write(QStringLiteral("Snapshot"), garbage);
            test.prompts.yesNoAnswers = {false};
            form.PushButton5->click();
        }
        QCOMPARE(form.fileList().Count(), 0);
        // One question was asked for each of the three records.
        QCOMPARE(test.prompts.questions.size(), 3);
        QVERIFY(test.prompts.messages.isEmpty());
    }

    void missingSamplesFolderIsReportedAtStartUp() {
        TestWindow test;
        // Removing the samples folder before loading makes the start-up fail in a way that is
        // reported.
        QVERIFY(QDir(test.dir.filePath(QStringLiteral("Samples"))).removeRecursively());
        test.load();
        const QList<ShownMessage> reports = test.prompts.errorReports();
        QCOMPARE(reports.size(), 1);
        // Exactly one error report is shown, and its text names where the start-up failed.
        QVERIFY(reports[0].text.contains(QStringLiteral("Form1.Form_Load at line 110\r\r")));
        // No record is written when the samples folder is missing.
        QCOMPARE(test.settings.Read(QStringLiteral("Snapshot"), QStringLiteral("absent")),
                 QStringLiteral("absent"));
    }
};

// QTEST_MAIN creates the application object and runs every test slot; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(BatchWindowTest)
#include "tst_batch_window.moc"
