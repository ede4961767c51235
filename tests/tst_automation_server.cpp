// The automation server's answers to requests it cannot serve: each gets an
// error answer with its number, never a crash, and the server goes on.
#include "PsdWriter.h"
#include "Server.h"

#include <QTemporaryDir>
#include <QTest>

using automation::Op;
using automation::Request;
using automation::Value;

// Lets the data-driven test below hold raw request bytes in a std::string column, which
// QTest::addColumn and QFETCH need registered as a metatype.
Q_DECLARE_METATYPE(std::string)

namespace {

// Encodes the request as a whole frame and drops its length prefix of frames::kLengthBytes bytes,
// leaving the bytes server.serve takes; rows that damage a request (cut to 9 bytes, one byte
// added) work on this form.
std::string Payload(const Request& request) {
    return automation::EncodeRequest(request).substr(frames::kLengthBytes);
}

// Builds a request with no scratch path set; the arguments default to none, as Hello, Close and
// Describe are sent.
Request Make(Op op, uint32_t object, const std::string& name, std::vector<Value> arguments = {}) {
    Request request;
    request.op = op;
    request.object = object;
    request.name = name;
    request.arguments = std::move(arguments);
    return request;
}

// Runs one payload through the server directly, with no process or pipe, and decodes the frame it
// returns after the length prefix; the quit flag the server sets is ignored.
automation::Answer Serve(automation::Server& server, const std::string& payload) {
    bool quit = false;
    const std::string frame = server.serve(payload, quit);
    automation::Answer answer;
    if (frame.size() < frames::kLengthBytes ||
        !automation::DecodeAnswer(std::string_view(frame).substr(frames::kLengthBytes), answer)) {
        answer.error = 0xffffffffu;  // no answer, or an answer that does not decode
    }
    return answer;
}

// Handles the server gives, in the order the fixture makes them.
constexpr uint32_t kApplication = 1;
constexpr uint32_t kOptions = 2;
constexpr uint32_t kDocument = 3;

}  // namespace

class AutomationServerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is one bad request and the error number it must get; rows name handles 1 to 3,
    // which badRequestsGetErrorAnswers makes before it sends the row.
    void badRequestsGetErrorAnswers_data() {
        QTest::addColumn<std::string>("payload");
        QTest::addColumn<uint32_t>("error");
        const Value text = Value::String("x");
        const Value one = Value::Integer16(1);
        const Value options = Value::Object(kOptions);
        const Value yes = Value::Boolean(true);
        QTest::newRow("empty") << std::string() << uint32_t(automation::kMalformed);
        // A valid Open call cut after 9 bytes, so the request ends partway through.
        QTest::newRow("cut short")
            << Payload(Make(Op::Call, kApplication, "Open", {text})).substr(0, 9)
            << uint32_t(automation::kMalformed);
        QTest::newRow("unknown operation") << std::string("\x09\x01\0\0\0\0\0\0\0\0\0\0\0\0", 14)
                                           << uint32_t(automation::kMalformed);
        QTest::newRow("unknown value type")
            << std::string("\x03\x01\0\0\0\x04\0\0\0Open\x01\x07\0\0\0\0", 16)
            << uint32_t(automation::kMalformed);
        // A well-formed Hello with one byte after it: the extra byte makes the whole request
        // malformed rather than being ignored.
        QTest::newRow("bytes after the request")
            << Payload(Make(Op::Hello, 0, "")) + "!" << uint32_t(automation::kMalformed);
        // Handle 99 was never given out, so there is no object to call.
        QTest::newRow("no such object")
            << Payload(Make(Op::Call, 99, "Close")) << uint32_t(automation::kObjectRequired);
        QTest::newRow("unknown program identifier")
            << Payload(Make(Op::Create, 0, "Photoshop.Nothing"))
            << uint32_t(automation::kCannotCreate);
        QTest::newRow("unknown method") << Payload(Make(Op::Call, kApplication, "Frobnicate"))
                                        << uint32_t(automation::kNoSuchMember);
        // Close is a document's method; on the application it is an unknown member, not a missing
        // object.
        QTest::newRow("a document's method on the application")
            << Payload(Make(Op::Call, kApplication, "Close"))
            << uint32_t(automation::kNoSuchMember);
        QTest::newRow("unknown property") << Payload(Make(Op::Put, kOptions, "Shine", {one}))
                                          << uint32_t(automation::kNoSuchMember);
        // Open given the integer 1 where it takes a path string.
        QTest::newRow("Open with a number") << Payload(Make(Op::Call, kApplication, "Open", {one}))
                                            << uint32_t(automation::kTypeMismatch);
        QTest::newRow("Open with two arguments")
            << Payload(Make(Op::Call, kApplication, "Open", {text, text}))
            << uint32_t(automation::kWrongArguments);
        QTest::newRow("Quality as text") << Payload(Make(Op::Put, kOptions, "Quality", {text}))
                                         << uint32_t(automation::kTypeMismatch);
        // 11 is one above level 10, the highest level the other tests use.
        QTest::newRow("Quality 11")
            << Payload(Make(Op::Put, kOptions, "Quality", {Value::Integer16(11)}))
            << uint32_t(automation::kInvalidArgument);
        // 0 and the next row's 101 are each just outside the qualities
        // aJpegQualityReplacesTheLevel accepts (30 to 95).
        QTest::newRow("JpegQuality 0")
            << Payload(Make(Op::Put, kOptions, "JpegQuality", {Value::Integer16(0)}))
            << uint32_t(automation::kInvalidArgument);
        QTest::newRow("JpegQuality 101")
            << Payload(Make(Op::Put, kOptions, "JpegQuality", {Value::Integer16(101)}))
            << uint32_t(automation::kInvalidArgument);
        // 420 and 444 are accepted in aJpegQualityReplacesTheLevel; 422 is refused.
        QTest::newRow("Subsampling 422")
            << Payload(Make(Op::Put, kOptions, "Subsampling", {Value::Integer16(422)}))
            << uint32_t(automation::kInvalidArgument);
        QTest::newRow("Threads -1")
            << Payload(Make(Op::Put, kOptions, "Threads", {Value::Integer16(-1)}))
            << uint32_t(automation::kInvalidArgument);
        QTest::newRow("Describe with an argument")
            << Payload(Make(Op::Call, kDocument, "Describe", {one}))
            << uint32_t(automation::kWrongArguments);
        QTest::newRow("progressive format")
            << Payload(Make(Op::Put, kOptions, "FormatOptions", {Value::Integer16(3)}))
            << uint32_t(automation::kInvalidArgument);
        // The options slot holds the document's handle, an object of the wrong kind.
        QTest::newRow("SaveAs with the document as its options")
            << Payload(Make(Op::Call, kDocument, "SaveAs",
                            {text, Value::Object(kDocument), yes, Value::Integer16(3)}))
            << uint32_t(automation::kTypeMismatch);
        // SaveAs with three arguments; every accepted SaveAs here passes four.
        QTest::newRow("SaveAs without its extension case")
            << Payload(Make(Op::Call, kDocument, "SaveAs", {text, options, yes}))
            << uint32_t(automation::kWrongArguments);
        // The system would take the path only up to its NUL.
        QTest::newRow("Open of a path with a NUL")
            << Payload(Make(Op::Call, kApplication, "Open",
                            {Value::String(std::string("/dev/null\0.psd", 14))}))
            << uint32_t(automation::kBadFileName);
        QTest::newRow("SaveAs to a path with a NUL")
            << Payload(Make(Op::Call, kDocument, "SaveAs",
                            {Value::String(std::string("/tmp/x\0.jpg", 11)), options, yes,
                             Value::Integer16(3)}))
            << uint32_t(automation::kBadFileName);
        // /dev/null opens but holds no document, so the failure is the file's format, not its
        // access.
        QTest::newRow("Open of a file that is no document")
            << Payload(Make(Op::Call, kApplication, "Open", {Value::String("/dev/null")}))
            << uint32_t(automation::kInvalidFileFormat);
    }
    // Builds a 4x3 document, then creates the application, the save options and the opened
    // document, checking they get handles 1, 2 and 3, before the row's bad request is sent to the
    // same server.
    void badRequestsGetErrorAnswers() {
        QFETCH(std::string, payload);
        QFETCH(uint32_t, error);
        QTemporaryDir dir;
        psd::Document document;
        document.width = 4;
        document.height = 3;
        psd::PaintTestPicture(document);
        const QString path = dir.filePath(QStringLiteral("a.psd"));
        QVERIFY(psd::WriteFile(document, path));

        automation::Server server;
        QCOMPARE(Serve(server, Payload(Make(Op::Create, 0, "Photoshop.Application"))).result.object,
                 kApplication);
        QCOMPARE(
            Serve(server, Payload(Make(Op::Create, 0, "Photoshop.JPEGSaveOptions"))).result.object,
            kOptions);
        QCOMPARE(Serve(server, Payload(Make(Op::Call, kApplication, "Open",
                                            {Value::String(path.toStdString())})))
                     .result.object,
                 kDocument);

        // Exactly one bad request goes between the setup and the save, so the save below shows the
        // server and its document survived it.
        const automation::Answer answer = Serve(server, payload);
        QCOMPARE(answer.error, error);
        QVERIFY(!answer.message.empty());
        // The server goes on serving, and the document still saves.
        const QString target = dir.filePath(QStringLiteral("a.jpg"));
        // The method name is sent as "saveas" and still succeeds, so names are matched without
        // regard to case.
        const automation::Answer saved = Serve(
            server, Payload(Make(Op::Call, kDocument, "saveas",
                                 {Value::String(target.toStdString()), Value::Object(kOptions),
                                  Value::Boolean(true), Value::Integer16(3)})));
        QCOMPARE(saved.error, uint32_t(automation::kServed));
        QVERIFY(QFile::exists(target));
    }

    // A JPEG quality put directly replaces the level; the subsampling follows
    // it (full colour resolution from 80 up) unless it is put too.
    void aJpegQualityReplacesTheLevel_data() {
        // level is the Quality put first; jpegQuality 0 means JpegQuality is not put; subsampling
        // 0 leaves it to follow the quality; quality and subsample are the expected engine
        // settings. Level 6 gives 45 + 5 x 6 = 75, below 80, so subsampled; level 7 gives 80, full
        // colour.
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("jpegQuality");
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("subsample");
        QTest::newRow("level 6") << 6 << 0 << 0 << 75 << true;
        QTest::newRow("level 7") << 7 << 0 << 0 << 80 << false;
        // Quality 79 put over level 10 wins, and being below 80 it is subsampled even though level
        // 10 alone would not be.
        QTest::newRow("quality 79") << 10 << 79 << 0 << 79 << true;
        QTest::newRow("quality 80") << 1 << 80 << 0 << 80 << false;
        // An explicit 420 keeps subsampling at 95, and the next row's 444 keeps full colour at 30.
        QTest::newRow("quality 95 at 4:2:0") << 8 << 95 << 420 << 95 << true;
        QTest::newRow("quality 30 at 4:4:4") << 8 << 30 << 444 << 30 << false;
    }
    void aJpegQualityReplacesTheLevel() {
        QFETCH(int, level);
        QFETCH(int, jpegQuality);
        QFETCH(int, subsampling);
        QFETCH(int, quality);
        QFETCH(bool, subsample);
        automation::Server server;
        // Only the options object is created on this server, so it gets handle 1, not kOptions.
        Serve(server, Payload(Make(Op::Create, 0, "Photoshop.JPEGSaveOptions")));
        QCOMPARE(
            Serve(server, Payload(Make(Op::Put, 1, "Quality", {Value::Integer16(int16_t(level))})))
                .error,
            uint32_t(automation::kServed));
        // JpegQuality 0 would be refused (see the data rows above), so 0 stands for not putting it
        // at all.
        if (jpegQuality > 0) {
            QCOMPARE(Serve(server, Payload(Make(Op::Put, 1, "JpegQuality",
                                                {Value::Integer16(int16_t(jpegQuality))})))
                         .error,
                     uint32_t(automation::kServed));
        }
        // Subsampling is always put, 0 included, and with 0 the rows expect it to follow the
        // quality.
        QCOMPARE(Serve(server, Payload(Make(Op::Put, 1, "subsampling",
                                            {Value::Integer16(int16_t(subsampling))})))
                     .error,
                 uint32_t(automation::kServed));
        // The expected settings are computed from a SaveOptions built here with the same values;
        // the Put calls above only check that the server accepts them.
        automation::SaveOptions options;
        options.quality = int16_t(level);
        options.jpegQuality = int16_t(jpegQuality);
        options.subsampling = int16_t(subsampling);
        const engine::JpegOptions settings = automation::JpegSettings(options);
        QCOMPARE(settings.quality, quality);
        QCOMPARE(settings.subsample, subsample);
    }

    // Describe tells what a batch reports of each document.
    void describeTellsSizeModeAndDepth() {
        QTemporaryDir dir;
        psd::Document document;
        document.width = 7;
        document.height = 5;
        document.depth = 16;
        document.mode = psd::ColorMode::Grayscale;
        psd::PaintTestPicture(document);
        // A 7x5 grayscale document at 16 bits, so each field of the Describe text differs from the
        // defaults used elsewhere.
        const QString path = dir.filePath(QStringLiteral("g.psd"));
        QVERIFY(psd::WriteFile(document, path));
        automation::Server server;
        Serve(server, Payload(Make(Op::Create, 0, "Photoshop.Application")));
        Serve(server, Payload(Make(Op::Create, 0, "Photoshop.JPEGSaveOptions")));
        Serve(server,
              Payload(Make(Op::Call, kApplication, "Open", {Value::String(path.toStdString())})));
        const automation::Answer answer =
            Serve(server, Payload(Make(Op::Call, kDocument, "Describe")));
        QCOMPARE(answer.error, uint32_t(automation::kServed));
        // Width, height, mode and depth, then "composite" for a document saved with its composite
        // image.
        QCOMPARE(answer.result.text, std::string("7 5 Grayscale 16 composite"));
    }

    // However long the reason, the answer carries it cut to a readable
    // length (never inside a character) and fits its frame; a short one goes
    // as it is.
    void longMessagesAreCutByTheSender() {
        // 300000 copies of a two-byte character: 600000 bytes, well past what a frame may carry.
        std::string huge;
        for (int i = 0; i < 300000; ++i) {
            huge += "\xc3\xa9";  // é, two bytes
        }
        // One message far too long and one short, so both the cutting and the unchanged path are
        // checked.
        for (const std::string& message : {huge, std::string("The file is damaged.")}) {
            // Error 7 with an empty value; only the message's handling is under test.
            const std::string frame = automation::EncodeAnswer(7, Value(), message);
            QVERIFY(frame.size() - frames::kLengthBytes <= frames::kMaxPayload);
            automation::Answer answer;
            QVERIFY(automation::DecodeAnswer(std::string_view(frame).substr(frames::kLengthBytes),
                                             answer));
            // A short message arrives byte for byte as sent.
            if (message.size() < 100) {
                QCOMPARE(answer.message, message);
                continue;
            }
            const QString told = QString::fromStdString(answer.message);
            // The cut text holds exactly kMaxMessageCharacters whole é characters plus one
            // ellipsis (U+2026); a character split in half would not decode as é, so the count
            // shows the cut fell between characters.
            QCOMPARE(told.size(), qsizetype(frames::kMaxMessageCharacters) + 1);
            QVERIFY(told.endsWith(QChar(0x2026)));
            QCOMPARE(told.count(QChar(0xe9)), qsizetype(frames::kMaxMessageCharacters));
        }
    }

    // A temporary file that cannot be made is named in the answer: it is the
    // file that failed, not the target.
    void aTemporaryFileThatCannotBeMadeIsNamed() {
        QTemporaryDir dir;
        psd::Document document;
        document.width = 4;
        document.height = 3;
        psd::PaintTestPicture(document);
        const QString path = dir.filePath(QStringLiteral("a.psd"));
        QVERIFY(psd::WriteFile(document, path));
        automation::Server server;
        Serve(server, Payload(Make(Op::Create, 0, "Photoshop.Application")));
        Serve(server, Payload(Make(Op::Create, 0, "Photoshop.JPEGSaveOptions")));
        Serve(server,
              Payload(Make(Op::Call, kApplication, "Open", {Value::String(path.toStdString())})));
        const std::string target = dir.filePath(QStringLiteral("a.jpg")).toStdString();
        // The scratch file lies in a folder "gone" that is never made, so creating it must fail
        // while the target's folder exists.
        const std::string scratch = dir.filePath(QStringLiteral("gone/.a.tmp")).toStdString();
        Request save = Make(Op::Call, kDocument, "SaveAs",
                            {Value::String(target), Value::Object(kOptions), Value::Boolean(true),
                             Value::Integer16(3)});
        // The scratch path rides on the request itself rather than being chosen by the server.
        save.scratch = scratch;
        const automation::Answer answer = Serve(server, Payload(save));
        // The answer names the scratch file and not the target, and no target file is left behind.
        QCOMPARE(answer.error, uint32_t(automation::kFileAccess));
        QVERIFY2(answer.message.find(scratch) != std::string::npos, answer.message.c_str());
        QVERIFY2(answer.message.find(target) == std::string::npos, answer.message.c_str());
        QVERIFY(!QFile::exists(QString::fromStdString(target)));
    }
};

// Each test slot runs in order, each making its own server with no shared state between them.
QTEST_MAIN(AutomationServerTest)
#include "tst_automation_server.moc"
