#include "WorkerLink.h"

#include "EventPump.h"
#include "FrameCodec.h"
#include "OutOfMemory.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace jopalite {

namespace {

// Short enough that the window never notices the wait.
constexpr int kDirectWaitMs = 5;
constexpr quint64 kMaxHelperMemory = quint64(8) << 30;

std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

quint64 HelperMemoryLimit() {
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    bool set = false;
    const quint64 chosenMb = qEnvironmentVariable("JOPALITE_HELPER_MEMORY_MB").toULongLong(&set);
    if (set) {
        return chosenMb << 20;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return kMaxHelperMemory;
    }
    return std::min(quint64(pages) * quint64(pageSize) / 2, kMaxHelperMemory);
#endif
}

WorkerLink::WorkerLink(EventPump& pump) : pump_(pump) {}

WorkerLink::~WorkerLink() = default;

void WorkerLink::start(const QString& program, const QStringList& arguments) {
    auto child = std::make_unique<ChildProcess>();
    QString error;
    if (!child->start(program, arguments, error)) {
        throw LinkStopped{QStringLiteral("%1 cannot start: %2").arg(program, error)};
    }
    child->limitMemory(HelperMemoryLimit());
    child_ = std::move(child);
}

bool WorkerLink::running() const {
    return child_ && child_->running();
}

qint64 WorkerLink::processId() const {
    return running() ? child_->processId() : 0;
}

QByteArray WorkerLink::exchange(const QByteArray& frame, int timeoutMs, int silenceMs) {
    if (!running()) {
        throw LinkStopped{QStringLiteral("it is not running")};
    }
    // Watches the helper's output while the wait runs in the event loop; it
    // goes before the descriptor it watches is closed.
    std::unique_ptr<QSocketNotifier> output;
    std::unique_ptr<QTimer> wakeUp;
    auto giveUp = [&](const QString& why) {
        output.reset();
        child_->kill();
        child_.reset();
        throw LinkStopped{why};
    };
    auto ended = [&]() {
        output.reset();
        const QString why = child_->finish();
        const bool outOfMemory = child_->exitCode() == frames::kExitOutOfMemory;
        child_.reset();
        throw LinkStopped{why, outOfMemory};
    };
    // Quick calls are answered on the processor that asked; a long one lets
    // the window's thread go wherever the system likes while it waits.
    struct ProcessorHold {
        std::unique_ptr<ChildProcess>& child;
        ~ProcessorHold() {
            if (child) {
                child->releaseProcessor();
            }
        }
    } hold{child_};
    child_->holdProcessor();
    if (!child_->write(frame)) {
        ended();
    }

    // Wait for the whole answer. Most come within a few milliseconds and are
    // waited for directly; a longer call waits in the event loop, so the
    // window goes on handling its events meanwhile.
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer silence;
    silence.start();
    uint32_t work = 0;  // the work count of the helper's last note
    for (;;) {
        if (!child_->waitReadable(output ? 0 : kDirectWaitMs)) {
            if (clock.elapsed() >= timeoutMs) {
                giveUp(QStringLiteral("no answer within %1 seconds").arg(timeoutMs / 1000.0));
            }
            if (silence.elapsed() >= silenceMs) {
                giveUp(QStringLiteral("it hung (no sign of work for %1 seconds)")
                           .arg(silenceMs / 1000.0));
            }
            if (!output) {
                // Long work: the helper and the window each take a processor.
                child_->releaseProcessor(true);
                output = std::make_unique<QSocketNotifier>(child_->outputDescriptor(),
                                                           QSocketNotifier::Read);
                // Wakes the wait now and then, so the deadline is seen even when
                // nothing else happens.
                wakeUp = std::make_unique<QTimer>();
                wakeUp->setTimerType(Qt::PreciseTimer);
                wakeUp->start(std::min({timeoutMs, silenceMs, 250}));
            }
            // Sleeps until the helper writes or ends, the deadline nears or the user acts.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            pump_.processEvents();
            continue;
        }
        const bool open = child_->readAvailable(received);
        for (;;) {
            std::string_view payload;
            size_t used = 0;
            const frames::Scan scan = frames::NextFrame(View(received), payload, used);
            if (scan == frames::Scan::Garbled) {
                giveUp(QStringLiteral("its answer was garbled"));
            }
            if (scan == frames::Scan::Complete) {
                return QByteArray(payload.data(), qsizetype(payload.size()));
            }
            if (scan == frames::Scan::Incomplete) {
                break;
            }
            // A note: the helper is at work if its work count moved (or it
            // cannot count); a count that stands still is a helper stuck.
            if (frames::NoteShowsWork(payload, work)) {
                silence.restart();
            }
            received.remove(0, qsizetype(used));
        }
        if (!open) {
            ended();
        }
    }
}

void WorkerLink::post(const QByteArray& frame) {
    if (running()) {
        child_->write(frame);
    }
}

void WorkerLink::close() {
    child_.reset();
}

void WorkerLink::discard() {
    if (child_) {
        child_->kill();
        child_.reset();
    }
}

void WorkerLink::terminate(int graceMs) {
    if (child_) {
        child_->terminate(graceMs);
        child_.reset();
    }
}

}  // namespace jopalite
