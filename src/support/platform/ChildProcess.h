// A helper program run as a child, spoken to over its standard input and
// output with as little overhead per exchange as the system allows.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace jopalite {

class ChildProcess {
public:
    ChildProcess() = default;
    // Closes the child's input, gives it a moment to end, then ends it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program; its error output is discarded. The reason on failure.
    bool start(const QString& program, const QStringList& arguments, QString& error);
    bool running() const { return pid_ > 0; }
    // Limits the address space the child may take (0: no limit); false when
    // the system refuses. The child is still starting when start() returns,
    // so the limit holds before it is given any work.
    bool limitMemory(quint64 bytes);
    qint64 processId() const { return pid_; }

    // Writes all the bytes to the child's input; false when it no longer reads.
    bool write(const QByteArray& bytes);
    // Waits up to timeoutMs for output (or its end); true when there is some.
    bool waitReadable(int timeoutMs);
    // Appends what output is there without waiting; false when the output has ended.
    bool readAvailable(QByteArray& into);
    // The descriptor to watch for output, for an event loop.
    int outputDescriptor() const { return output_; }

    // Keeps the child and the calling thread on the processor the thread runs
    // on now, until releaseProcessor(). An exchange between two processes on
    // one processor is a direct hand-over; with each on its own, every answer
    // wakes an idle processor, which costs ten times the exchange itself on
    // some machines. Where the system refuses, nothing changes.
    void holdProcessor();
    // Lets the calling thread run anywhere again. The child stays where it is,
    // ready for the next quick exchange, unless it is let go too (for long
    // work, which should have a processor of its own).
    void releaseProcessor(bool alsoChild = false);

    // Waits for the ended child and tells how it ended ("it crashed", ...).
    QString finish();
    // The exit code finish() found, or -1 (killed by a signal, not collected).
    int exitCode() const { return exitCode_; }
    // Ends the child at once and collects it.
    void kill();
    // Asks the child to end (continuing it first if it was stopped, so that it
    // can clean up), waits at most graceMs, then ends it at once.
    void terminate(int graceMs);

private:
    void closeDescriptors();
    // Collects the child if it ends within graceMs; false when it has not.
    bool collectWithin(int graceMs);

    long pid_ = 0;
    int exitCode_ = -1;
    int input_ = -1;
    int output_ = -1;
    // The processor the child was last kept on, or -1.
    int childProcessor_ = -1;
    // The calling thread's own processors while it is held; empty otherwise.
    QByteArray threadProcessors_;
    // Every processor the child may run on, as it started.
    QByteArray childProcessors_;
};

}  // namespace jopalite
