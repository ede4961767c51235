/*
 * Implements late-bound automation by running a registered server program as a child process and
 * exchanging encoded requests with it through a WorkerLink. CreateObject finds the application
 * identifier's program in the registration files and starts a ServerSession; save options are then
 * made in the latest session, which the factory holds only weakly. Each RemoteObject carries a
 * handle and the session generation it was made in: the application object restarts its server
 * when needed and takes up the new handle, while other objects fail once their server has stopped
 * or restarted. Releasing the application object stops its server; releasing another live object
 * posts a release without waiting.
 */
#include "ServerAutomation.h"

#include "AutomationProtocol.h"
#include "Failure.h"
#include "WorkerLink.h"
#include "platform/qt/IniSettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace jopalite {

namespace {

// Only these two identifiers can be created, each compared without regard to case.
constexpr char kApplicationId[] = "Photoshop.Application";
constexpr char kSaveOptionsId[] = "Photoshop.JPEGSaveOptions";
// How long a server that is let go has to end by itself.
constexpr int kStopGraceMs = 1000;

// The error numbers this client raises itself.
constexpr long kCannotCreateObject = 429;
constexpr long kServerUnavailable = 462;

// Strings cross the link in file name encoding, both ways, so paths reach the server as they are
// written on disk.
std::string Bytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString Text(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

// Scans the files in order for a line "identifier = program", matching the identifier without
// regard to case; the first match wins, an earlier file before a later one. A relative program is
// resolved against the registration file's folder and an absolute one is kept: in
// /etc/x/automation-servers the line "App.Id = bin/srv" gives /etc/x/bin/srv. An empty right side
// ends the search with no program, so a later file cannot register the identifier.
QString RegisteredProgram(const QString& progId, const QStringList& registrationFiles) {
    for (const QString& path : registrationFiles) {
        QFile file(path);
        // Files that cannot be opened are skipped.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            continue;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // Lines are trimmed first, so an indented # still marks a comment; lines without = are
            // ignored.
            if (line.startsWith(QLatin1Char('#')) || equals < 0 ||
                line.left(equals).trimmed().compare(progId, Qt::CaseInsensitive) != 0) {
                continue;
            }
            const QString program = line.mid(equals + 1).trimmed();
            if (program.isEmpty()) {
                return QString();
            }
            return QFileInfo(path).absoluteDir().absoluteFilePath(program);
        }
    }
    return QString();
}

// One registered server program and the process that runs it, restarted
// when it has stopped and an application call needs it again. Each start
// is a new generation: objects made by an earlier one are gone.
class ServerSession {
public:
    // The hello timeout bounds the greeting at each start, the call timeout bounds every later
    // exchange, and the silence value goes with every exchange.
    ServerSession(QString program, EventPump& pump, int helloTimeoutMs, int callTimeoutMs,
                  int silenceMs)
        : program_(std::move(program)),
          link_(pump),
          helloTimeoutMs_(helloTimeoutMs),
          callTimeoutMs_(callTimeoutMs),
          silenceMs_(silenceMs) {}

    bool running() const { return link_.running(); }
    int generation() const { return generation_; }
    quint32 applicationHandle() const { return application_; }
    qint64 processId() const { return link_.processId(); }

    // Starts the server when none runs: it must greet within the hello
    // timeout, then makes the application object.
    void ensureRunning() {
        // A running link is reused, so calling this before each application request starts a
        // process only after the previous one has stopped.
        if (link_.running()) {
            return;
        }
        try {
            link_.start(program_, {});
            automation::Request hello;
            hello.op = automation::Op::Hello;
            const automation::Answer greeting = exchange(hello, helloTimeoutMs_);
            // A program that answers, but not with the expected greeting, is discarded, so a
            // program speaking another protocol is not used.
            if (greeting.error != 0 || greeting.result.text != automation::kGreeting) {
                link_.discard();
                throw LinkStopped{QStringLiteral("it did not greet as an automation server")};
            }
        } catch (const LinkStopped& stopped) {
            // Every start failure becomes the cannot-create error, with the link's reason added to
            // the message.
            throw StepFailure(kCannotCreateObject,
                              QStringLiteral("The automation server %1 could not be started: %2")
                                  .arg(program_, stopped.why));
        }
        // The generation rises only after a good greeting, which makes the objects of the previous
        // process dead.
        ++generation_;
        automation::Request create;
        create.op = automation::Op::Create;
        create.name = kApplicationId;
        application_ = checked(request(create)).result.object;
    }

    // Sends a request and waits for its answer; raises StepFailure when the
    // server stops under it.
    automation::Answer request(const automation::Request& request) {
        try {
            return exchange(request, callTimeoutMs_);
        } catch (const LinkStopped& stopped) {
            // An out-of-memory stop gives the out-of-memory error; any other stop gives the
            // general automation error with the link's reason.
            if (stopped.outOfMemory) {
                throw StepFailure(kOutOfMemory, QStringLiteral("Out of memory"));
            }
            throw StepFailure(kAutomationError,
                              QStringLiteral("The automation server stopped: ") + stopped.why);
        }
    }

    // Raises the failure an answer reports.
    static const automation::Answer& checked(const automation::Answer& answer) {
        // A failure inside the server keeps its own error number and message as the step's
        // failure.
        if (answer.error != 0) {
            throw StepFailure(long(answer.error), Text(answer.message));
        }
        return answer;
    }

    void post(const automation::Request& request) {
        // Sends without waiting for an answer, which is how destructors release objects.
        link_.post(QByteArray::fromStdString(automation::EncodeRequest(request)));
    }

    // Lets a server that was told to quit end by itself.
    void quitted() { link_.close(); }
    // Ends the server, asking first.
    void stop() { link_.terminate(kStopGraceMs); }

private:
    automation::Answer exchange(const automation::Request& request, int timeoutMs) {
        const QByteArray payload = link_.exchange(
            QByteArray::fromStdString(automation::EncodeRequest(request)), timeoutMs, silenceMs_);
        automation::Answer answer;
        if (!automation::DecodeAnswer(std::string_view(payload.constData(), size_t(payload.size())),
                                      answer)) {
            // The link is discarded and the failure goes the same LinkStopped path as a stopped
            // server.
            link_.discard();
            throw LinkStopped{QStringLiteral("its answer was garbled")};
        }
        return answer;
    }

    QString program_;
    WorkerLink link_;
    int helloTimeoutMs_;
    int callTimeoutMs_;
    int silenceMs_;
    // Zero until the first start; RemoteObject compares it with the generation it recorded to tell
    // whether its handle still holds.
    int generation_ = 0;
    quint32 application_ = 0;
};

namespace {

// An object that lives in a server: the application object, which follows
// its server through restarts, or one the server made (a document, save
// options), which goes with the server that made it.
class RemoteObject : public AutomationObject {
public:
    // The generation is taken at creation, so a later restart marks this object dead.
    RemoteObject(std::shared_ptr<ServerSession> session, quint32 handle, bool application)
        : session_(std::move(session)),
          handle_(handle),
          generation_(session_->generation()),
          application_(application) {}

    ~RemoteObject() override {
        // The application object stops its server, asking first and waiting the grace period; a
        // dead object sends nothing, since its handle means nothing in a newer server.
        if (application_) {
            session_->stop();
        } else if (alive()) {
            automation::Request release;
            release.op = automation::Op::Release;
            release.object = handle_;
            session_->post(release);
        }
    }

    AutomationValue call(const QString& member, const QList<AutomationValue>& arguments,
                         const QString& scratchFile) override {
        // Quit is recognised only on the application object, in any letter case.
        const bool quit =
            application_ && member.compare(QLatin1String("quit"), Qt::CaseInsensitive) == 0;
        if (quit && !session_->running()) {
            // A server that is already gone has nothing left to end.
            return AutomationValue();
        }
        // For the application object make restarts a stopped server, so any call other than quit
        // brings the server back.
        automation::Request request = make(automation::Op::Call, member, arguments);
        request.scratch = Bytes(scratchFile);
        const automation::Answer answer = ServerSession::checked(session_->request(request));
        // After a quit that worked the link is closed instead of ending the process, so the server
        // ends by itself; a later application call starts a new one.
        if (quit) {
            session_->quitted();
        }
        return result(answer.result);
    }

    void put(const QString& property, const AutomationValue& value) override {
        ServerSession::checked(session_->request(make(automation::Op::Put, property, {value})));
    }

    // True only for the same session and its current generation; used to refuse object arguments
    // from another server or a stopped one.
    bool belongsTo(const ServerSession* session) const {
        return session_.get() == session && alive();
    }
    quint32 handle() const { return handle_; }

private:
    bool alive() const { return session_->running() && session_->generation() == generation_; }

    // The request, made on this object's handle in the server that runs now.
    automation::Request make(automation::Op op, const QString& member,
                             const QList<AutomationValue>& arguments) {
        // Example: after the server stops and restarts, the application object takes up generation
        // 2 and its new handle here, while a document from generation 1 fails alive() and raises
        // the unavailable error.
        if (application_) {
            session_->ensureRunning();
            handle_ = session_->applicationHandle();
            generation_ = session_->generation();
        } else if (!alive()) {
            throw StepFailure(kServerUnavailable,
                              QStringLiteral("The automation server that made this object has "
                                             "stopped."));
        }
        automation::Request request;
        request.op = op;
        request.object = handle_;
        request.name = Bytes(member);
        for (const AutomationValue& argument : arguments) {
            request.arguments.push_back(value(argument));
        }
        return request;
    }

    automation::Value value(const AutomationValue& argument) const {
        switch (argument.type) {
            case AutomationValue::Type::Empty:
                return automation::Value();
            case AutomationValue::Type::String:
                return automation::Value::String(Bytes(argument.text));
            case AutomationValue::Type::Boolean:
                return automation::Value::Boolean(argument.flag);
            case AutomationValue::Type::Integer16:
                return automation::Value::Integer16(argument.number);
            case AutomationValue::Type::Object:
                break;
        }
        // An object argument with no object behind it raises object-not-set before anything is
        // sent.
        if (!argument.object) {
            throw StepFailure(kObjectNotSet,
                              QStringLiteral("Object variable or With block variable not set"));
        }
        // Only a RemoteObject of this same live session can be passed, because a handle means
        // something only in the server that made it.
        const auto* remote = dynamic_cast<const RemoteObject*>(argument.object.get());
        if (remote == nullptr || !remote->belongsTo(session_.get())) {
            throw StepFailure(kServerUnavailable,
                              QStringLiteral("The object passed belongs to another automation "
                                             "server, or to one that has stopped."));
        }
        return automation::Value::Object(remote->handle());
    }

    AutomationValue result(const automation::Value& value) const {
        switch (value.type) {
            case automation::Type::String:
                return AutomationValue::String(Text(value.text));
            case automation::Type::Boolean:
                return AutomationValue::Boolean(value.flag);
            case automation::Type::Integer16:
                return AutomationValue::Integer16(value.number);
            case automation::Type::Object:
                // Objects the server returns are never application objects, so they die with the
                // server that made them.
                return AutomationValue::Object(
                    std::make_shared<RemoteObject>(session_, value.object, false));
            case automation::Type::Empty:
                break;
        }
        return AutomationValue();
    }

    std::shared_ptr<ServerSession> session_;
    quint32 handle_;
    int generation_;
    bool application_;
};

}  // namespace

ServerAutomation::ServerAutomation(QStringList registrationFiles, EventPump& pump,
                                   int helloTimeoutMs, int callTimeoutMs, int silenceMs)
    : registrationFiles_(std::move(registrationFiles)),
      pump_(pump),
      helloTimeoutMs_(helloTimeoutMs),
      callTimeoutMs_(callTimeoutMs),
      silenceMs_(silenceMs) {}

ServerAutomation::~ServerAutomation() = default;

// The user's settings folder comes before the program's own folder, so a registration there wins,
// and an empty entry there blocks the one beside the program.
QStringList ServerAutomation::DefaultRegistrationFiles() {
    return {IniSettingsStore::DefaultFolder() + QStringLiteral("/automation-servers"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/automation-servers")};
}

std::unique_ptr<AutomationObject> ServerAutomation::CreateObject(const QString& progId) {
    // Save options need a session the factory made before; they go to the most recent one, which
    // lives only while some object still holds it, since latest_ is weak.
    if (progId.compare(QLatin1String(kSaveOptionsId), Qt::CaseInsensitive) == 0) {
        const std::shared_ptr<ServerSession> session = latest_.lock();
        if (!session) {
            throw StepFailure(kCannotCreateObject,
                              QStringLiteral("%1 is made by a running automation server, and "
                                             "none runs.")
                                  .arg(progId));
        }
        // A stopped server is restarted here, and the restart makes only the application object,
        // so the save options are then asked for in the new process.
        session->ensureRunning();
        automation::Request create;
        create.op = automation::Op::Create;
        create.name = Bytes(progId);
        const automation::Answer answer = ServerSession::checked(session->request(create));
        return std::make_unique<RemoteObject>(session, answer.result.object, false);
    }
    // A registered program is not enough: only the application identifier may start a server,
    // whatever the files list.
    const QString program = RegisteredProgram(progId, registrationFiles_);
    if (program.isEmpty() ||
        progId.compare(QLatin1String(kApplicationId), Qt::CaseInsensitive) != 0) {
        throw StepFailure(kCannotCreateObject,
                          QStringLiteral("No automation server is registered for %1.").arg(progId));
    }
    // Each creation starts its own session and process, and the newest becomes latest_, so save
    // options go to the application created last.
    auto session = std::make_shared<ServerSession>(program, pump_, helloTimeoutMs_, callTimeoutMs_,
                                                   silenceMs_);
    session->ensureRunning();
    latest_ = session;
    return std::make_unique<RemoteObject>(session, session->applicationHandle(), true);
}

// Zero once no object holds the latest session.
qint64 ServerAutomation::serverProcessId() const {
    const std::shared_ptr<ServerSession> session = latest_.lock();
    return session ? session->processId() : 0;
}

}  // namespace jopalite
