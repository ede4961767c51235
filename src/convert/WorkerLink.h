// The link to a helper program of ours: one request frame out, one answer
// frame back, with the window handling its events while a long call runs.
// A helper that crashes, exits, garbles its answer or does not answer in
// time costs the call it was making; the next call may start a fresh one.
//
// A helper works on a long call for as long as it needs while it sends
// progress notes (FrameCodec.h); one that falls silent for the silence
// limit, or whose notes carry a work count that stands still for it, has
// hung. The call's own time limit stays as a last resort.
//
// Helpers run under a memory limit, so that no document can push the
// desktop into swap or the system's out-of-memory killer: half of the
// physical memory, at most 8 GB, on their address space. The sanitizer build
// sets none: its shadow memory takes terabytes of address space up front,
// which neither an address-space nor a data limit lets it map.
// JOPALITE_HELPER_MEMORY_MB, when set, replaces the limit (0: none): for
// tests and tuning only.
#pragma once

#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace jopalite {

class EventPump;

// Why a helper program stopped serving: it could not start, crashed, ended,
// garbled its answer or gave none in time. outOfMemory: it ended saying it
// had run out of memory.
struct LinkStopped {
    QString why;
    bool outOfMemory = false;
};

// How long a helper at work may go without a word before it counts as hung.
constexpr int kSilenceLimitMs = 10000;

// The memory limit helpers run under, in bytes; 0 for none.
quint64 HelperMemoryLimit();

class WorkerLink {
public:
    explicit WorkerLink(EventPump& pump);
    ~WorkerLink();

    // Starts the program with the arguments. Throws LinkStopped.
    void start(const QString& program, const QStringList& arguments);
    bool running() const;
    // The helper's process id, or 0 when none runs.
    qint64 processId() const;

    // Sends one request frame and returns the payload of the answer frame.
    // Throws LinkStopped (the helper is ended and gone) when no whole answer
    // comes within timeoutMs, or no sign of work (no note, or notes whose work
    // count stands still) for silenceMs;
    // ProgramEnding passes through from the pump.
    QByteArray exchange(const QByteArray& frame, int timeoutMs, int silenceMs = kSilenceLimitMs);

    // Sends a request that gets no answer; a helper that no longer reads is
    // left for the next exchange to find.
    void post(const QByteArray& frame);

    // Asks the helper to end, waits at most graceMs, then ends it outright.
    void terminate(int graceMs);
    // Lets the helper go: its input closes, it has a moment to end by
    // itself, then it is ended.
    void close();
    // Ends the helper at once (its answer made no sense, say).
    void discard();

private:
    EventPump& pump_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace jopalite
