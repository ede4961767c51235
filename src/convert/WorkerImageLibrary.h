// The image library in a worker process of our own. A worker that crashes,
// exits or stops answering costs the call it was making; the next call starts
// a fresh worker, initialised again if the library had been initialised.
#pragma once

#include "ImageLibrary.h"
#include "Protocol.h"

#include "WorkerLink.h"

#include <QByteArray>

namespace jopalite {

class EventPump;

class WorkerImageLibrary : public ImageLibrary {
public:
    // The worker program, the library it loads, how long one call may take
    // at most, and how long the worker may go without a word (its notes)
    // before it counts as hung. The library tells nothing of its progress,
    // so the notes only say the worker runs: the call's limit stays what
    // ends a library caught in an endless loop.
    WorkerImageLibrary(QString workerProgram, QString libraryName, EventPump& pump,
                       int callTimeoutMs = 120000, int silenceMs = kSilenceLimitMs);
    ~WorkerImageLibrary() override;

    // The worker shipped beside the running program.
    static QString DefaultWorkerProgram();

    void ilInit() override;
    unsigned ilGenImages() override;
    void ilBindImage(unsigned image) override;
    bool ilLoadImage(const QString& source) override;
    bool ilSaveImage(const QString& target, const QString& temporary) override;
    void ilDeleteImages(unsigned image) override;
    // Asks the worker to end (it removes its temporary file) and ends it
    // outright when it has not within a second.
    void stopNow() override;

    // The worker's process id, or 0 when none runs (for tests that end it).
    qint64 workerProcessId() const;

private:
    struct Answer {
        bool done;
        bool refused;
        bool outOfMemory;
        quint32 value;
        QString message;
    };
    // Sends one request and waits for its answer; raises StepFailure when the
    // worker stops (crashes, exits, garbles or does not answer in time).
    Answer exchange(ilworker::Op op, quint32 argument, const QByteArray& text);
    // Makes one library call; raises StepFailure when the worker stops or
    // the library could not make the call.
    quint32 callLibrary(ilworker::Op op, quint32 argument, const QByteArray& text);
    void start();
    // Raises the failure of a call whose worker stopped.
    [[noreturn]] void raiseStopped(const LinkStopped& stopped);

    QString program_;
    QString library_;
    WorkerLink link_;
    int timeoutMs_;
    int silenceMs_;
    bool initialised_ = false;
};

}  // namespace jopalite
