// The one error format and the report-and-continue trap, alone and in start-up.
#include "BuildConfig.h"
#include "ErrorTrap.h"
#include "ProcedureTags.h"
#include "TestServices.h"

#include <QFile>
#include <QTest>

using namespace jopalite;
using namespace jopalite::testing;

class ErrorTrapTest : public QObject {
    Q_OBJECT

private slots:
    void composeReport_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("expected");
        const QString mail =
            QStringLiteral("Please email screenshot of this message to sup@x.example");
        QTest::newRow("plain")
            << "File not found" << QString::fromLatin1(tags::kFormLoad) << 126
            << "File not found\r\nin Jopalite2021/08/31.Form1.Form_Load at line 126\r\r" + mail;
        // A description that already ends in CR LF still gets the separator appended after it, so
        // the report shows an empty line instead of merging the two breaks.
        QTest::newRow("description ending in a line break keeps an empty line")
            << "Disk full\r\n"
            << QString::fromLatin1(tags::kPushButton2Click) << 100
            << "Disk full\r\n\r\nin Jopalite2021/08/31.Form1.PushButton2_Click at line 100\r\r" +
                   mail;
        // The scan tag carries a different program and module prefix from the Form1 tags, and
        // ComposeReport puts it in unchanged rather than building its own prefix.
        QTest::newRow("scan tag keeps its own prefix")
            << "Overflow" << QString::fromLatin1(tags::kGetSubDirectories2016) << 1046
            << "Overflow\r\nin OrvelTitle2021/08/31.AddFolder.GetSubDirectories2016 at line "
               "1046\r\r" +
                   mail;
        QTest::newRow("empty description")
            << "" << QString::fromLatin1(tags::kPushButton7Click) << 0
            << "\r\nin Jopalite2021/08/31.Form1.PushButton7_Click at line 0\r\r" + mail;
    }

    // The support address is passed explicitly here, so these rows do not depend on the built-in
    // address that the trap tests below read from the build config.
    void composeReport() {
        QFETCH(QString, description);
        QFETCH(QString, tag);
        QFETCH(int, line);
        QFETCH(QString, expected);
        QCOMPARE(ComposeReport(description, tag, line, QStringLiteral("sup@x.example")), expected);
    }

    // Index 0 must be the form-load tag and index i must name PushButton i, so the list order has
    // to follow the button numbers; every tag ends in a space because the report appends "at line"
    // straight after it.
    void tagsAreExactlyAsListed() {
        const QStringList tagList = {tags::kFormLoad,         tags::kPushButton1Click,
                                     tags::kPushButton2Click, tags::kPushButton3Click,
                                     tags::kPushButton4Click, tags::kPushButton5Click,
                                     tags::kPushButton6Click, tags::kPushButton7Click};
        for (qsizetype i = 0; i < tagList.size(); ++i) {
            const QString procedure =
                i == 0 ? QStringLiteral("Form_Load") : QStringLiteral("PushButton%1_Click").arg(i);
            QCOMPARE(tagList[i], QStringLiteral("in Jopalite2021/08/31.Form1.") + procedure + ' ');
        }
    }

    // A failing step is reported once with its line and the next step runs;
    // a failing test enters the branch it guards.
    void trapReportsAndContinues() {
        // ScriptedPrompts records each message instead of showing it, so reports can be counted
        // and read back.
        ScriptedPrompts prompts;
        Trap trap(QStringLiteral("in T.P "), prompts);
        QStringList ran;
        // step reports a throwing action and returns false; the next step still runs, which the
        // record of "102" proves.
        QVERIFY(!trap.step(
            100, [] { throw StepFailure(kFileNotFound, QStringLiteral("File not found")); }));
        QVERIFY(trap.step(102, [&] { ran << "102"; }));
        // test returns true when its condition throws, so a failure enters the guarded branch
        // after the report.
        QVERIFY(trap.test(104, []() -> bool {
            throw StepFailure(kTypeMismatch, QStringLiteral("Type mismatch"));
        }));
        // A test that just returns false is no failure and adds no message.
        QVERIFY(!trap.test(106, [] { return false; }));
        // An exception that is not a StepFailure is trapped as well; its own text becomes the
        // description.
        QVERIFY(!trap.step(108, [] { throw std::runtime_error("plain"); }));
        QCOMPARE(ran, QStringList{"102"});
        QCOMPARE(prompts.messages.size(), 3);
        const QString address = QString::fromUtf8(config::kSupportAddress);
        QCOMPARE(prompts.messages[0].text, ComposeReport(QStringLiteral("File not found"),
                                                         QStringLiteral("in T.P "), 100, address));
        QCOMPARE(prompts.messages[1].text, ComposeReport(QStringLiteral("Type mismatch"),
                                                         QStringLiteral("in T.P "), 104, address));
        QVERIFY(prompts.messages[2].text.startsWith(QStringLiteral("plain\r\nin T.P at line 108")));
        for (const ShownMessage& shown : prompts.messages) {
            QCOMPARE(shown.title, QStringLiteral("Application Error"));
            QCOMPARE(shown.icon, Prompts::Icon::Warning);
        }
    }

    // The add-files variant: its own message instead of the report, and the end of the procedure.
    void variantEndsTheProcedure() {
        ScriptedPrompts prompts;
        Trap trap(QStringLiteral("in T.P "), prompts);
        int variantRuns = 0;
        // Error number 20476 is bound to the callback: a step failing with it runs the callback
        // instead of a report and ends the trap.
        trap.endOnNumber(20476, [&] { ++variantRuns; });
        // Any other number still goes through the ordinary report, giving the single message.
        QVERIFY(!trap.step(110, [] { throw StepFailure(kTypeMismatch, QStringLiteral("other")); }));
        QCOMPARE(prompts.messages.size(), 1);
        QVERIFY(!trap.step(112, [] { throw StepFailure(20476, QStringLiteral("buffer")); }));
        QCOMPARE(variantRuns, 1);
        bool laterRan = false;
        // Once ended, step skips its action and returns false, and test returns false even for a
        // condition that holds.
        QVERIFY(!trap.step(114, [&] { laterRan = true; }));
        QVERIFY(!trap.test(116, [] { return true; }));
        QVERIFY(!laterRan);
        QVERIFY(trap.ended());
        // Still one message: the variant replaced the report rather than adding to it.
        QCOMPARE(prompts.messages.size(), 1);
    }

    void handlerEdgeReportsInTheSameFormat() {
        ScriptedPrompts prompts;
        AtHandlerEdge(prompts, "Text1_Change",
                      [] { throw StepFailure(kPathFileAccessError, QStringLiteral("locked")); });
        QCOMPARE(prompts.messages.size(), 1);
        QVERIFY(prompts.messages[0].text.startsWith(
            QStringLiteral("locked\r\nin Jopalite2021/08/31.Form1.Text1_Change at line 0\r\r")));
        // ProgramEnding passes the edge silently, so the count stays at one.
        AtHandlerEdge(prompts, "Anything", [] { throw ProgramEnding{}; });
        QCOMPARE(prompts.messages.size(), 1);
    }

    // A failure reads the same whichever way it is reported.
    void everyReportDescribesAFailureAlike() {
        ScriptedPrompts prompts;
        Trap trap(QStringLiteral("in T.P "), prompts);
        // bad_alloc is described as "Out of memory" both by the trap and at a handler edge.
        trap.step(100, [] { throw std::bad_alloc(); });
        AtHandlerEdge(prompts, "Slider1_Change", [] { throw std::bad_alloc(); });
        QCOMPARE(prompts.messages.size(), 2);
        for (const ShownMessage& shown : prompts.messages) {
            QVERIFY2(shown.text.startsWith(QStringLiteral("Out of memory\r\n")),
                     qPrintable(shown.text));
        }
    }

    // Two failing start-up steps give two reports, in order, and start-up still completes.
    void twoFailingStartUpStepsGiveTwoReports() {
        TestWindow test;
        QFile garbage(test.dir.filePath(QStringLiteral("HAND-M.CUR")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a cursor");
        garbage.close();
        test.settings.Write(QStringLiteral("Slider1"), QStringLiteral("loud"));
        Form1& form = test.load();
        const QList<ShownMessage> reports = test.prompts.errorReports();
        QCOMPARE(reports.size(), 2);
        QVERIFY(reports[0].text.contains(QStringLiteral("Form1.Form_Load at line 108\r\r")));
        QVERIFY(reports[1].text.startsWith(QStringLiteral(
            "Type mismatch\r\nin Jopalite2021/08/31.Form1.Form_Load at line 144\r\r")));
        // Both failures were reported and skipped, yet the later start-up steps still set the
        // title, the list column and the quality caption.
        QCOMPARE(form.windowTitle(), QStringLiteral("Jopalite"));
        QCOMPARE(form.ListView1->model()->columnCount(), 1);
        QCOMPARE(form.Frame2->title(), QStringLiteral("Photoshop Output JPG Image Quality: 85%"));
        form.showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }

    void skinFilePresentRepaintsAndStylesTheWindow() {
        TestWindow test;
        // The skin file must sit at x/o.cjs inside the test folder for start-up to find it.
        QVERIFY(QDir(test.dir.path()).mkpath(QStringLiteral("x")));
        QFile skin(test.dir.filePath(QStringLiteral("x/o.cjs")));
        QVERIFY(skin.open(QIODevice::WriteOnly));
        skin.write("QPushButton { color: rgb(1, 2, 3); }");
        skin.close();
        Form1& form = test.load();
        // With the skin present the window, Frame3 and Option2 take the application's button face
        // colour, and the skin's text becomes part of the style sheet.
        const QColor face = QApplication::palette().color(QPalette::Button);
        QCOMPARE(form.palette().color(QPalette::Window), face);
        QCOMPARE(form.Frame3->palette().color(QPalette::Window), face);
        QCOMPARE(form.Option2->palette().color(form.Option2->backgroundRole()), face);
        QVERIFY(form.styleSheet().contains(QStringLiteral("rgb(1, 2, 3)")));
        QVERIFY(test.prompts.messages.isEmpty());

        // A second window without the skin keeps a white background and no style sheet, showing
        // that the styling comes from the file.
        TestWindow plain;
        Form1& unskinned = plain.load();
        QCOMPARE(unskinned.palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(unskinned.styleSheet().isEmpty());
    }
};

QTEST_MAIN(ErrorTrapTest)
#include "tst_error_trap.moc"
