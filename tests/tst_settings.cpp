// The settings store: round trips, defaults, conversions, and what start-up
// does with the stored options.
#include "Failure.h"
#include "Settings.h"
#include "TestServices.h"

#include <QTest>

using namespace jopalite;
using namespace jopalite::testing;

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void roundTripThroughTheFile() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.ini"));
        // Texts with commas, leading @, quotes, CRs and every Latin-1 code come back unchanged.
        QString allCodes;
        // Code 0 is left out, so every Latin-1 code from 1 to 255 is tried once.
        for (int code = 1; code <= 255; ++code) {
            allCodes += QChar(code);
        }
        // The empty QString must come back empty, not as the default "absent", so an empty value
        // has to be stored as present.
        const QStringList values = {QStringLiteral("/home/u/a, b/"),
                                    QStringLiteral("@String(x)"),
                                    QStringLiteral("\"quoted\"\r\rx"),
                                    QString(),
                                    allCodes,
                                    QStringLiteral("ж漢é")};
        {
            // The store is scoped so it is destroyed before the file is reopened. The comparisons
            // pass only if every value is in the file once this store is gone.
            IniSettingsStore store(file);
            for (qsizetype i = 0; i < values.size(); ++i) {
                store.Write(QStringLiteral("Key %1").arg(i), values[i]);
            }
        }
        IniSettingsStore reopened(file);
        for (qsizetype i = 0; i < values.size(); ++i) {
            QCOMPARE(reopened.Read(QStringLiteral("Key %1").arg(i), QStringLiteral("absent")),
                     values[i]);
        }
    }

    // Read returns the default as text whatever its type: 1 gives "1", and false gives "False".
    // Reading absent keys must not create the file.
    void absentKeysGiveTheirDefaultsAsText() {
        QTemporaryDir dir;
        IniSettingsStore store(dir.filePath(QStringLiteral("s.ini")));
        QCOMPARE(store.Read(QStringLiteral("Option1"), 1), QStringLiteral("1"));
        QCOMPARE(store.Read(QStringLiteral("Slider1"), 85), QStringLiteral("85"));
        QCOMPARE(store.Read(QStringLiteral("Snapshot"), false), QStringLiteral("False"));
        QCOMPARE(store.Read(QStringLiteral("Extension"), QStringLiteral("psd")),
                 QStringLiteral("psd"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("s.ini"))));
    }

    // ToBoolean takes True or False in any case, or a number, where zero means false. ToInteger32
    // trims blanks and rounds a half to the even neighbour. Words and empty text give a type
    // mismatch.
    void conversions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("boolean");        // 1 true, 0 false, -1 type mismatch
        QTest::addColumn<qlonglong>("integer");  // kMismatch or kOverflow for failures
        // "True" converts to the integer -1, and "fALSE" converts to 0.
        QTest::newRow("True") << "True" << 1 << -1LL;
        QTest::newRow("false any case") << "fALSE" << 0 << 0LL;
        QTest::newRow("one") << "1" << 1 << 1LL;
        QTest::newRow("zero") << "0" << 0 << 0LL;
        QTest::newRow("85") << "85" << 1 << 85LL;
        QTest::newRow("blanks") << " 40 " << 1 << 40LL;
        // 84.5 rounds down to 84, while 85.5 rounds up to 86: each half goes to the even integer.
        QTest::newRow("half to even down") << "84.5" << 1 << 84LL;
        QTest::newRow("half to even up") << "85.5" << 1 << 86LL;
        QTest::newRow("negative") << "-3" << 1 << -3LL;
        QTest::newRow("word") << "yes" << -1 << kMismatch;
        QTest::newRow("empty") << "" << -1 << kMismatch;
        // 2147483648 is one past the largest qint32, so the conversion overflows.
        QTest::newRow("past 32 bits") << "2147483648" << 1 << kOverflow;
    }

    // A boolean column of -1 expects a StepFailure. For integers, a throw must carry the error
    // number matching the sentinel. A successful conversion that was expected to fail cannot
    // match, because the sentinels lie outside the qint32 range.
    void conversions() {
        QFETCH(QString, text);
        QFETCH(int, boolean);
        QFETCH(qlonglong, integer);
        if (boolean < 0) {
            QVERIFY_THROWS_EXCEPTION(StepFailure, ToBoolean(text));
        } else {
            QCOMPARE(ToBoolean(text), boolean == 1);
        }
        try {
            const qint32 value = ToInteger32(text);
            QCOMPARE(qlonglong(value), integer);
        } catch (const StepFailure& failure) {
            // ErrorNumber::kOverflow is qualified because, unqualified, the name would find this
            // class's own kOverflow sentinel.
            QCOMPARE(failure.number(),
                     integer == kMismatch ? long(kTypeMismatch) : long(ErrorNumber::kOverflow));
            QVERIFY(integer == kMismatch || integer == kOverflow);
        }
    }

    // With an empty store, load fills in the desktop folder with its separator, Option1, a
    // disabled Frame2 and quality 85.
    void emptyStoreStartsWithTheDefaults() {
        TestWindow test;
        Form1& form = test.load();
        QCOMPARE(form.Text1->text(), GetDesktopFolderForTest());
        QVERIFY(form.Option1->isChecked());
        QVERIFY(!form.Frame2->isEnabled());
        QCOMPARE(form.Slider1->value(), 85);
        QCOMPARE(form.Frame2->title(), QStringLiteral("Photoshop Output JPG Image Quality: 85%"));
        // Restoring the folder changed the text, so it is stored at once.
        QCOMPARE(test.settings.Read(QStringLiteral("Output Folder"), QStringLiteral("absent")),
                 GetDesktopFolderForTest());
        QVERIFY(test.prompts.messages.isEmpty());
    }

    // Option2 set to True must enable Frame2, and the stored quality must appear both on the
    // slider and in the frame title.
    void storedOptionsAreRestored() {
        TestWindow test;
        test.settings.Write(QStringLiteral("Output Folder"), QStringLiteral("/srv/out"));
        test.settings.Write(QStringLiteral("Option1"), QStringLiteral("False"));
        test.settings.Write(QStringLiteral("Option2"), QStringLiteral("True"));
        test.settings.Write(QStringLiteral("Slider1"), QStringLiteral("40"));
        Form1& form = test.load();
        QCOMPARE(form.Text1->text(), QStringLiteral("/srv/out"));
        QVERIFY(!form.Option1->isChecked());
        QVERIFY(form.Option2->isChecked());
        QVERIFY(form.Frame2->isEnabled());
        QCOMPARE(form.Slider1->value(), 40);
        QCOMPARE(form.Frame2->title(), QStringLiteral("Photoshop Output JPG Image Quality: 40%"));
    }

    // "0" is read as false, just as "False" is. Frame2 follows Option1: it is enabled whenever
    // Option1 is unchecked, even when neither option is selected.
    void bothOptionsFalseSelectsNeither() {
        TestWindow test;
        test.settings.Write(QStringLiteral("Option1"), QStringLiteral("False"));
        test.settings.Write(QStringLiteral("Option2"), QStringLiteral("0"));
        Form1& form = test.load();
        QVERIFY(!form.Option1->isChecked());
        QVERIFY(!form.Option2->isChecked());
        QVERIFY(form.Frame2->isEnabled());
        QVERIFY(test.prompts.messages.isEmpty());
    }

    // Unconvertible values fail their own step; the control keeps its value and start-up goes on.
    void badStoredValuesFailTheirStep() {
        TestWindow test;
        test.settings.Write(QStringLiteral("Option1"), QStringLiteral("maybe"));
        test.settings.Write(QStringLiteral("Option2"), QStringLiteral("perhaps"));
        test.settings.Write(QStringLiteral("Slider1"), QStringLiteral("loud"));
        Form1& form = test.load();
        const QList<ShownMessage> reports = test.prompts.errorReports();
        QCOMPARE(reports.size(), 3);
        // One expected position per failing step, in the order the reports arrive.
        const int lines[] = {132, 134, 144};
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(
                reports[i].text.startsWith(
                    QStringLiteral(
                        "Type mismatch\r\nin Jopalite2021/08/31.Form1.Form_Load at line %1\r\r")
                        .arg(lines[i])),
                qPrintable(reports[i].text));
        }
        QVERIFY(form.Option1->isChecked());
        QCOMPARE(form.Slider1->value(), 85);
        QCOMPARE(form.Frame2->title(), QStringLiteral("Photoshop Output JPG Image Quality: 85%"));
        QCOMPARE(form.ListView1->model()->columnCount(), 1);
    }

    // Each edit is stored as it happens. Typing appends to the restored folder. The slider's title
    // after a change uses different wording from the one set at load. Clicking one option stores
    // both. Clearing the text stores an empty value rather than leaving the key absent.
    void changesAreStoredAtOnce() {
        TestWindow test;
        Form1& form = test.load();
        QTest::keyClicks(form.Text1, QStringLiteral("ab"));
        QCOMPARE(test.settings.Read(QStringLiteral("Output Folder"), QString()),
                 GetDesktopFolderForTest() + QStringLiteral("ab"));
        form.Slider1->setValue(42);
        QCOMPARE(form.Frame2->title(), QStringLiteral("Output JPG image quality: 42%"));
        QCOMPARE(test.settings.Read(QStringLiteral("Slider1"), QString()), QStringLiteral("42"));
        form.Option2->click();
        QCOMPARE(test.settings.Read(QStringLiteral("Option1"), QString()), QStringLiteral("False"));
        QCOMPARE(test.settings.Read(QStringLiteral("Option2"), QString()), QStringLiteral("True"));
        QVERIFY(form.Frame2->isEnabled());
        form.Option1->click();
        QVERIFY(!form.Frame2->isEnabled());
        QCOMPARE(test.settings.Read(QStringLiteral("Option1"), QString()), QStringLiteral("True"));
        form.Text1->clear();
        QCOMPARE(test.settings.Read(QStringLiteral("Output Folder"), QStringLiteral("x")),
                 QString());
    }

    // The picker starts at LastFolderDot. The answer reaches Text1 with a separator added, while
    // LastFolderDot keeps it without one. An empty answer, a cancel, changes nothing. "/" is not
    // doubled to "//".
    void browseButtonStoresTheFolderWithASeparator() {
        TestWindow test;
        Form1& form = test.load();
        test.settings.Write(QStringLiteral("LastFolderDot"), QStringLiteral("/srv"));
        // The answers are used one per click, in the order listed.
        test.prompts.folderAnswers = {QStringLiteral("/srv/out"), QString(), QStringLiteral("/")};
        form.PushButton6->click();
        QCOMPARE(test.prompts.folderStarts.last(), QStringLiteral("/srv"));
        QCOMPARE(test.prompts.folderPrompts.last(), QStringLiteral("Please select folder:"));
        QCOMPARE(form.Text1->text(), QStringLiteral("/srv/out/"));
        QCOMPARE(test.settings.Read(QStringLiteral("LastFolderDot"), QString()),
                 QStringLiteral("/srv/out"));
        form.PushButton6->click();  // cancelled: nothing changes
        QCOMPARE(form.Text1->text(), QStringLiteral("/srv/out/"));
        QCOMPARE(test.settings.Read(QStringLiteral("LastFolderDot"), QString()),
                 QStringLiteral("/srv/out"));
        form.PushButton6->click();
        QCOMPARE(form.Text1->text(), QStringLiteral("/"));
        QCOMPARE(test.settings.Read(QStringLiteral("Output Folder"), QString()),
                 QStringLiteral("/"));
    }

    // Setting the folder raises the text box's change handler; when that
    // fails, the browse button reports it at its own line.
    void aFailingStoreIsReportedAtTheBrowseButtonsLine() {
        TestWindow test;
        Form1& form = test.load();
        // A folder where the settings file should be: nothing can be stored.
        const QString file = test.dir.filePath(QStringLiteral("settings.ini"));
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        test.prompts.folderAnswers = {QStringLiteral("/srv/out")};
        form.PushButton6->click();
        QCOMPARE(form.Text1->text(), QStringLiteral("/srv/out/"));
        QStringList places;
        for (const ShownMessage& report : test.prompts.errorReports()) {
            places
                << report.text.section(QStringLiteral("\r\n"), 1).section(QLatin1Char('\r'), 0, 0);
        }
        QCOMPARE(places,
                 QStringList({"in Jopalite2021/08/31.Form1.PushButton6_Click at line 104",
                              "in Jopalite2021/08/31.Form1.PushButton6_Click at line 106"}));
    }

    // A stored folder is restored whole, however long, and not written back cut.
    void aVeryLongOutputFolderIsKept() {
        TestWindow test;
        // The folder is a slash followed by 40000 'd' characters, 40001 characters in all.
        const QString longFolder = QStringLiteral("/") + QString(40000, QLatin1Char('d'));
        test.settings.Write(QStringLiteral("Output Folder"), longFolder);
        Form1& form = test.load();
        QCOMPARE(form.Text1->text(), longFolder);
        QCOMPARE(test.settings.Read(QStringLiteral("Output Folder"), QString()), longFolder);
    }

private:
    // Sentinels 2^40 and 2^41 lie outside the qint32 range, so no successful conversion can equal
    // them.
    static constexpr qlonglong kMismatch = 1LL << 40;
    static constexpr qlonglong kOverflow = 1LL << 41;

    // Adds the separator that load puts after the desktop path in Text1.
    static QString GetDesktopFolderForTest() {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/');
    }
};

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
