#include "WorkerImageLibrary.h"

#include "EventPump.h"
#include "Failure.h"
#include "Protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace jopalite {

namespace {

// Short enough that the window never notices the wait.
constexpr int kDirectWaitMs = 5;

std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

WorkerImageLibrary::WorkerImageLibrary(QString workerProgram, QString libraryName, EventPump& pump,
                                       int callTimeoutMs)
    : program_(std::move(workerProgram)),
      library_(std::move(libraryName)),
      pump_(pump),
      timeoutMs_(callTimeoutMs) {}

WorkerImageLibrary::~WorkerImageLibrary() = default;

QString WorkerImageLibrary::DefaultWorkerProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/jopalite-il-worker");
}

qint64 WorkerImageLibrary::workerProcessId() const {
    return worker_ && worker_->running() ? worker_->processId() : 0;
}

void WorkerImageLibrary::start() {
    auto worker = std::make_unique<ChildProcess>();
    QString error;
    if (!worker->start(program_, {library_}, error)) {
        raiseStopped(QStringLiteral("the worker %1 cannot start: %2").arg(program_, error));
    }
    worker_ = std::move(worker);
    if (initialised_) {
        // A fresh worker takes up the library's state where the last one left it.
        exchange(ilworker::Op::Init, 0, {});
    }
}

void WorkerImageLibrary::raiseStopped(const QString& why) {
    throw StepFailure(kAutomationError, QStringLiteral("The image library stopped: ") + why);
}

WorkerImageLibrary::Answer WorkerImageLibrary::exchange(ilworker::Op op, quint32 argument,
                                                        const QByteArray& text) {
    if (!worker_ || !worker_->running()) {
        start();
    }
    const std::string request = ilworker::EncodeRequest(op, argument, View(text));
    const QByteArray frame = QByteArray::fromStdString(request);
    // Watches the worker's output while the wait runs in the event loop; it
    // goes before the descriptor it watches is closed.
    std::unique_ptr<QSocketNotifier> output;
    std::unique_ptr<QTimer> wakeUp;
    auto giveUp = [&](const QString& why) {
        output.reset();
        worker_->kill();
        worker_.reset();
        raiseStopped(why);
    };
    auto ended = [&]() {
        output.reset();
        const QString why = worker_->finish();
        worker_.reset();
        raiseStopped(why);
    };
    // Quick calls are answered on the processor that asked; a long one lets
    // the window's thread go wherever the system likes while it waits.
    struct ProcessorHold {
        std::unique_ptr<ChildProcess>& worker;
        ~ProcessorHold() {
            if (worker) {
                worker->releaseProcessor();
            }
        }
    } hold{worker_};
    worker_->holdProcessor();
    if (!worker_->write(frame)) {
        ended();
    }

    // Wait for the whole answer. Most come within a few milliseconds and are
    // waited for directly; a longer call waits in the event loop, so the
    // window goes on handling its events meanwhile.
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!worker_->waitReadable(output ? 0 : kDirectWaitMs)) {
            if (clock.elapsed() >= timeoutMs_) {
                giveUp(QStringLiteral("no answer within %1 seconds").arg(timeoutMs_ / 1000.0));
            }
            if (!output) {
                // Long work: the worker and the window each take a processor.
                worker_->releaseProcessor(true);
                output = std::make_unique<QSocketNotifier>(worker_->outputDescriptor(),
                                                           QSocketNotifier::Read);
                // Wakes the wait now and then, so the deadline is seen even when
                // nothing else happens.
                wakeUp = std::make_unique<QTimer>();
                wakeUp->setTimerType(Qt::PreciseTimer);
                wakeUp->start(std::min(timeoutMs_, 250));
            }
            // Sleeps until the worker writes or ends, the deadline nears or the user acts.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            pump_.processEvents();
            continue;
        }
        const bool open = worker_->readAvailable(received);
        std::string_view payload;
        size_t used = 0;
        const frames::Scan scan = frames::NextFrame(View(received), payload, used);
        ilworker::Answer answer;
        if (scan == frames::Scan::Garbled ||
            (scan == frames::Scan::Complete && !ilworker::DecodeAnswer(payload, answer))) {
            giveUp(QStringLiteral("its answer was garbled"));
        }
        if (scan == frames::Scan::Complete) {
            return Answer{
                answer.done, answer.refused, answer.value,
                QString::fromUtf8(answer.message.data(), qsizetype(answer.message.size()))};
        }
        if (!open) {
            ended();
        }
    }
}

quint32 WorkerImageLibrary::callLibrary(ilworker::Op op, quint32 argument, const QByteArray& text) {
    const Answer answer = exchange(op, argument, text);
    if (answer.refused) {
        // The worker would not let the library read the document.
        throw StepFailure(kInvalidFileFormat, answer.message);
    }
    if (!answer.done) {
        // The worker runs, but the library could not make the call (it is missing).
        throw StepFailure(kFileNotFound, answer.message);
    }
    return answer.value;
}

void WorkerImageLibrary::ilInit() {
    callLibrary(ilworker::Op::Init, 0, {});
    initialised_ = true;
}

unsigned WorkerImageLibrary::ilGenImages() {
    return callLibrary(ilworker::Op::GenImage, 0, {});
}

void WorkerImageLibrary::ilBindImage(unsigned image) {
    callLibrary(ilworker::Op::BindImage, image, {});
}

bool WorkerImageLibrary::ilLoadImage(const QString& source) {
    return callLibrary(ilworker::Op::LoadImage, 0, QFile::encodeName(source)) != 0;
}

bool WorkerImageLibrary::ilSaveImage(const QString& target, const QString& temporary) {
    QByteArray text = QFile::encodeName(target);
    text.append('\0');
    text.append(QFile::encodeName(temporary));
    return callLibrary(ilworker::Op::SaveImage, 0, text) != 0;
}

void WorkerImageLibrary::ilDeleteImages(unsigned image) {
    callLibrary(ilworker::Op::DeleteImage, image, {});
}

void WorkerImageLibrary::stopNow() {
    if (worker_) {
        constexpr int kGraceMs = 1000;
        worker_->terminate(kGraceMs);
        worker_.reset();
    }
}

}  // namespace jopalite
