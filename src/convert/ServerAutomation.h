// The automation client: objects made by automation servers that run as
// child programs, registered by program identifier in a small file.
//
// Registration: lines "identifier = program" ('#' starts a comment). The
// per-user file under the settings folder is read first, then the one beside
// the program. A registration names a program and nothing else: a relative
// one is found beside its registration file, and it is started directly,
// without a shell and without arguments.
//
// A server counts as started once it answers a greeting within 5 seconds.
// One that crashes, exits, garbles its answer, falls silent in the middle
// of a call (no progress note for the silence limit) or does not answer
// within the call's time limit costs the call it was making; the
// application object's next call that needs a server starts a fresh one,
// while the documents and options of the server that stopped are gone with
// it. A server that runs out of memory costs the call as "Out of memory".
#pragma once

#include "Automation.h"
#include "WorkerLink.h"

#include <QStringList>
#include <memory>

namespace jopalite {

class EventPump;
class ServerSession;

// The program registered for the identifier in the first of the files that
// names it, resolved against that file's folder; empty when none does.
QString RegisteredProgram(const QString& progId, const QStringList& registrationFiles);

class ServerAutomation : public AutomationFactory {
public:
    // callTimeoutMs is the last resort for a call whose server goes on
    // sending notes; silenceMs the time without any word that means a hang.
    ServerAutomation(QStringList registrationFiles, EventPump& pump, int helloTimeoutMs = 5000,
                     int callTimeoutMs = 600000, int silenceMs = kSilenceLimitMs);
    ~ServerAutomation() override;

    // The per-user registration under the settings folder, then the one
    // shipped beside the program.
    static QStringList DefaultRegistrationFiles();

    // "Photoshop.Application" starts the registered server and is its
    // application object; "Photoshop.JPEGSaveOptions" is made inside the
    // server of the latest application object, and starts no program.
    std::unique_ptr<AutomationObject> CreateObject(const QString& progId) override;

    // The process id of the latest application's server, or 0 (for tests).
    qint64 serverProcessId() const;

private:
    QStringList registrationFiles_;
    EventPump& pump_;
    int helloTimeoutMs_;
    int callTimeoutMs_;
    int silenceMs_;
    std::weak_ptr<ServerSession> latest_;
};

}  // namespace jopalite
