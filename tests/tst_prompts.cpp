// The Qt prompts: the folder picker and the file dialog, answered the way a
// person would while they are open.
#include "platform/qt/QtPrompts.h"

#include <QTest>
#include <QtWidgets>

using namespace jopalite;

namespace {

// Runs action on the first modal dialog that opens.
void WhenDialogOpens(std::function<void(QDialog*)> action) {
    // Polls every 10 ms, because pickFolder and openFiles block inside the dialog's own event
    // loop, and the timer fires within that loop. On the first modal QDialog found, the timer
    // stops and is scheduled for deletion; deleteLater waits for the event loop, so running the
    // action after it is still safe. If no dialog appears, polling goes on.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        // qobject_cast yields null when no modal widget is open, or when the one open is not a
        // QDialog, and polling then continues.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            action(dialog);
        }
    });
    poll->start(10);
}

}  // namespace

class PromptsTest : public QObject {
    Q_OBJECT

private slots:
    // The dialog must open with the start folder already selected and carry the given prompt as
    // its title. Accepting it must return that folder without a trailing separator.
    void folderPickerStartsOnTheFolderAndAnswersWithoutSeparator() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("start")));
        const QString start = dir.filePath(QStringLiteral("start"));
        QtPrompts prompts;
        QString title;
        QStringList selected;
        WhenDialogOpens([&](QDialog* dialog) {
            title = dialog->windowTitle();
            selected = static_cast<QFileDialog*>(dialog)->selectedFiles();
            dialog->accept();
        });
        QCOMPARE(prompts.pickFolder(QStringLiteral("Please select folder:"), start), start);
        QCOMPARE(title, QStringLiteral("Please select folder:"));
        QCOMPARE(selected, QStringList{start});
    }

    // The root keeps its only separator. The second watcher is armed after the first call returns,
    // because the first timer is gone by then. Rejecting the dialog gives an empty string.
    void folderPickerRootKeepsItsSeparatorAndCancelIsEmpty() {
        QtPrompts prompts;
        WhenDialogOpens([](QDialog* dialog) { dialog->accept(); });
        QCOMPARE(prompts.pickFolder(QStringLiteral("Please select folder:"), QStringLiteral("/")),
                 QStringLiteral("/"));
        WhenDialogOpens([](QDialog* dialog) { dialog->reject(); });
        QCOMPARE(prompts.pickFolder(QStringLiteral("Please select folder:"), QStringLiteral("/")),
                 QString());
    }

    // The "name (*.psd)|*.psd|" text must become the dialog's selected name filter, with several
    // files allowed. The filter's own patterns are applied with QDir, which matches names
    // regardless of case unless CaseSensitive is set. QDir::Name sorts case-sensitively by
    // default, so "B.PSD" comes before "a.psd".
    void fileDialogOffersThePsdFilterInAnyCase() {
        QTemporaryDir dir;
        for (const char* name : {"a.psd", "B.PSD", "c.txt"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QtPrompts prompts;
        QString filter;
        QString title;
        bool multiSelect = false;
        QStringList matching;
        WhenDialogOpens([&](QDialog* dialog) {
            auto* files = static_cast<QFileDialog*>(dialog);
            title = files->windowTitle();
            filter = files->selectedNameFilter();
            multiSelect = files->fileMode() == QFileDialog::ExistingFiles;
            // Takes the text after the last "(", drops the closing ")" and splits on spaces. For
            // example, "X (*.psd)" gives "*.psd)", then "*.psd".
            const QStringList patterns = files->selectedNameFilter()
                                             .section(QLatin1Char('('), -1)
                                             .chopped(1)
                                             .split(QLatin1Char(' '));
            matching = QDir(dir.path()).entryList(patterns, QDir::Files, QDir::Name);
            files->reject();
        });
        QCOMPARE(prompts.openFiles(QStringLiteral("Add File(s)"),
                                   QStringLiteral("Photoshop Files (*.psd)|*.psd|")),
                 QStringList());
        QCOMPARE(title, QStringLiteral("Add File(s)"));
        QVERIFY(filter.startsWith(QStringLiteral("Photoshop Files (*.psd)")));
        QVERIFY(multiSelect);
        QCOMPARE(matching, QStringList({"B.PSD", "a.psd"}));
    }
};

QTEST_MAIN(PromptsTest)
#include "tst_prompts.moc"
