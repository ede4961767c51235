#include "WorkerImageLibrary.h"

#include "EventPump.h"
#include "Failure.h"
#include "Protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtEndian>
#include <algorithm>

namespace jopalite {

namespace {

void Put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Short enough that the window never notices the wait.
constexpr int kDirectWaitMs = 5;

quint32 Get32(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

}  // namespace

WorkerImageLibrary::WorkerImageLibrary(QString workerProgram, QString libraryName, EventPump& pump,
                                       int callTimeoutMs)
    : program_(std::move(workerProgram)),
      library_(std::move(libraryName)),
      pump_(pump),
      timeoutMs_(callTimeoutMs) {}

WorkerImageLibrary::~WorkerImageLibrary() {
    if (worker_) {
        worker_->closeWriteChannel();
        if (!worker_->waitForFinished(2000)) {
            worker_->kill();
            worker_->waitForFinished(2000);
        }
    }
}

QString WorkerImageLibrary::DefaultWorkerProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/jopalite-il-worker");
}

qint64 WorkerImageLibrary::workerProcessId() const {
    return worker_ && worker_->state() == QProcess::Running ? worker_->processId() : 0;
}

void WorkerImageLibrary::start() {
    worker_ = std::make_unique<QProcess>();
    worker_->setProgram(program_);
    worker_->setArguments({library_});
    worker_->setProcessChannelMode(QProcess::SeparateChannels);
    worker_->setStandardErrorFile(QProcess::nullDevice());
    worker_->start(QIODevice::ReadWrite);
    if (!worker_->waitForStarted(10000)) {
        const QString why = worker_->errorString();
        worker_.reset();
        stopped(QStringLiteral("the worker %1 cannot start: %2").arg(program_, why));
    }
    if (initialised_) {
        // A fresh worker takes up the library's state where the last one left it.
        const Answer answer = call(static_cast<quint8>(ilworker::Op::Init), 0, {});
        Q_UNUSED(answer);
    }
}

void WorkerImageLibrary::stopped(const QString& why) {
    throw StepFailure(kAutomationError, QStringLiteral("The image library stopped: ") + why);
}

WorkerImageLibrary::Answer WorkerImageLibrary::call(quint8 op, quint32 argument,
                                                    const QByteArray& text) {
    if (!worker_ || worker_->state() != QProcess::Running) {
        start();
    }
    QByteArray request;
    request.append(static_cast<char>(op));
    Put32(request, argument);
    request.append(text);
    QByteArray frame;
    Put32(frame, static_cast<quint32>(request.size()));
    frame.append(request);
    worker_->write(frame);

    // Wait for the whole answer while the window goes on handling its events.
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // Wakes the wait below now and then, so the deadline is seen even when
    // nothing else happens.
    QTimer wakeUp;
    wakeUp.setTimerType(Qt::PreciseTimer);
    wakeUp.start(std::min(timeoutMs_, 250));
    for (;;) {
        received.append(worker_->readAllStandardOutput());
        if (received.size() >= 4) {
            const quint32 length = Get32(received, 0);
            if (length < 5 || length > ilworker::kMaxFrame) {
                worker_->kill();
                worker_->waitForFinished(2000);
                worker_.reset();
                stopped(QStringLiteral("its answer was garbled"));
            }
            if (received.size() >= 4 + qsizetype(length)) {
                return Answer{received.at(4) != 0, Get32(received, 5),
                              QString::fromUtf8(received.mid(9, qsizetype(length) - 5))};
            }
        }
        if (worker_->state() != QProcess::Running) {
            const QString why =
                worker_->exitStatus() == QProcess::CrashExit
                    ? QStringLiteral("it crashed")
                    : QStringLiteral("it exited with code %1").arg(worker_->exitCode());
            worker_.reset();
            stopped(why);
        }
        if (clock.elapsed() >= timeoutMs_) {
            worker_->kill();
            worker_->waitForFinished(2000);
            worker_.reset();
            stopped(QStringLiteral("no answer within %1 seconds").arg(timeoutMs_ / 1000.0));
        }
        // Most answers come within a few milliseconds: wait for them directly,
        // which is far cheaper than a pass of the event loop. A longer call
        // sleeps in the event loop until the worker writes, ends, the deadline
        // passes or the user acts.
        if (!worker_->waitForReadyRead(kDirectWaitMs)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            pump_.processEvents();
        }
    }
}

quint32 WorkerImageLibrary::make(ilworker::Op op, quint32 argument, const QByteArray& text) {
    const Answer answer = call(static_cast<quint8>(op), argument, text);
    if (!answer.done) {
        // The worker runs, but the library could not make the call (it is missing).
        throw StepFailure(kFileNotFound, answer.message);
    }
    return answer.value;
}

void WorkerImageLibrary::ilInit() {
    make(ilworker::Op::Init, 0, {});
    initialised_ = true;
}

unsigned WorkerImageLibrary::ilGenImages() {
    return make(ilworker::Op::GenImage, 0, {});
}

void WorkerImageLibrary::ilBindImage(unsigned image) {
    make(ilworker::Op::BindImage, image, {});
}

bool WorkerImageLibrary::ilLoadImage(const QString& source) {
    return make(ilworker::Op::LoadImage, 0, QFile::encodeName(source)) != 0;
}

bool WorkerImageLibrary::ilSaveImage(const QString& target, const QString& temporary) {
    QByteArray text = QFile::encodeName(target);
    text.append('\0');
    text.append(QFile::encodeName(temporary));
    return make(ilworker::Op::SaveImage, 0, text) != 0;
}

void WorkerImageLibrary::ilDeleteImages(unsigned image) {
    make(ilworker::Op::DeleteImage, image, {});
}

}  // namespace jopalite
