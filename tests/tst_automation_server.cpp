// The automation server's answers to requests it cannot serve: each gets an
// error answer with its number, never a crash, and the server goes on.
#include "PsdWriter.h"
#include "Server.h"

#include <QTemporaryDir>
#include <QTest>

using automation::Op;
using automation::Request;
using automation::Value;

Q_DECLARE_METATYPE(std::string)

namespace {

std::string Payload(const Request& request) {
    return automation::EncodeRequest(request).substr(frames::kLengthBytes);
}

Request Make(Op op, uint32_t object, const std::string& name, std::vector<Value> arguments = {}) {
    Request request;
    request.op = op;
    request.object = object;
    request.name = name;
    request.arguments = std::move(arguments);
    return request;
}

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
    void badRequestsGetErrorAnswers_data() {
        QTest::addColumn<std::string>("payload");
        QTest::addColumn<uint32_t>("error");
        const Value text = Value::String("x");
        const Value one = Value::Integer16(1);
        const Value options = Value::Object(kOptions);
        const Value yes = Value::Boolean(true);
        QTest::newRow("empty") << std::string() << uint32_t(automation::kMalformed);
        QTest::newRow("cut short")
            << Payload(Make(Op::Call, kApplication, "Open", {text})).substr(0, 9)
            << uint32_t(automation::kMalformed);
        QTest::newRow("unknown operation") << std::string("\x09\x01\0\0\0\0\0\0\0\0\0\0\0\0", 14)
                                           << uint32_t(automation::kMalformed);
        QTest::newRow("unknown value type")
            << std::string("\x03\x01\0\0\0\x04\0\0\0Open\x01\x07\0\0\0\0", 16)
            << uint32_t(automation::kMalformed);
        QTest::newRow("bytes after the request")
            << Payload(Make(Op::Hello, 0, "")) + "!" << uint32_t(automation::kMalformed);
        QTest::newRow("no such object")
            << Payload(Make(Op::Call, 99, "Close")) << uint32_t(automation::kObjectRequired);
        QTest::newRow("unknown program identifier")
            << Payload(Make(Op::Create, 0, "Photoshop.Nothing"))
            << uint32_t(automation::kCannotCreate);
        QTest::newRow("unknown method") << Payload(Make(Op::Call, kApplication, "Frobnicate"))
                                        << uint32_t(automation::kNoSuchMember);
        QTest::newRow("a document's method on the application")
            << Payload(Make(Op::Call, kApplication, "Close"))
            << uint32_t(automation::kNoSuchMember);
        QTest::newRow("unknown property") << Payload(Make(Op::Put, kOptions, "Shine", {one}))
                                          << uint32_t(automation::kNoSuchMember);
        QTest::newRow("Open with a number") << Payload(Make(Op::Call, kApplication, "Open", {one}))
                                            << uint32_t(automation::kTypeMismatch);
        QTest::newRow("Open with two arguments")
            << Payload(Make(Op::Call, kApplication, "Open", {text, text}))
            << uint32_t(automation::kWrongArguments);
        QTest::newRow("Quality as text") << Payload(Make(Op::Put, kOptions, "Quality", {text}))
                                         << uint32_t(automation::kTypeMismatch);
        QTest::newRow("Quality 11")
            << Payload(Make(Op::Put, kOptions, "Quality", {Value::Integer16(11)}))
            << uint32_t(automation::kInvalidArgument);
        QTest::newRow("progressive format")
            << Payload(Make(Op::Put, kOptions, "FormatOptions", {Value::Integer16(3)}))
            << uint32_t(automation::kInvalidArgument);
        QTest::newRow("SaveAs with the document as its options")
            << Payload(Make(Op::Call, kDocument, "SaveAs",
                            {text, Value::Object(kDocument), yes, Value::Integer16(3)}))
            << uint32_t(automation::kTypeMismatch);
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
        QTest::newRow("Open of a file that is no document")
            << Payload(Make(Op::Call, kApplication, "Open", {Value::String("/dev/null")}))
            << uint32_t(automation::kInvalidFileFormat);
    }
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

        const automation::Answer answer = Serve(server, payload);
        QCOMPARE(answer.error, error);
        QVERIFY(!answer.message.empty());
        // The server goes on serving, and the document still saves.
        const QString target = dir.filePath(QStringLiteral("a.jpg"));
        const automation::Answer saved = Serve(
            server, Payload(Make(Op::Call, kDocument, "saveas",
                                 {Value::String(target.toStdString()), Value::Object(kOptions),
                                  Value::Boolean(true), Value::Integer16(3)})));
        QCOMPARE(saved.error, uint32_t(automation::kServed));
        QVERIFY(QFile::exists(target));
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
        const std::string scratch = dir.filePath(QStringLiteral("gone/.a.tmp")).toStdString();
        Request save = Make(Op::Call, kDocument, "SaveAs",
                            {Value::String(target), Value::Object(kOptions), Value::Boolean(true),
                             Value::Integer16(3)});
        save.scratch = scratch;
        const automation::Answer answer = Serve(server, Payload(save));
        QCOMPARE(answer.error, uint32_t(automation::kFileAccess));
        QVERIFY2(answer.message.find(scratch) != std::string::npos, answer.message.c_str());
        QVERIFY2(answer.message.find(target) == std::string::npos, answer.message.c_str());
        QVERIFY(!QFile::exists(QString::fromStdString(target)));
    }
};

QTEST_MAIN(AutomationServerTest)
#include "tst_automation_server.moc"
