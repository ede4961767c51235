/*
 * Runs the image library's calls in a worker process reached through a WorkerLink: each il method
 * becomes one request (an operation, a number and a byte string) and gets back a value or a
 * failure. exchange starts the worker when none runs, encodes the request, waits for the answer
 * and decodes it. callLibrary turns the answer's flags into StepFailure codes, and raiseStopped
 * does the same for a worker that stopped. After a successful ilInit, each fresh worker is sent
 * Init again before the caller's request.
 */
#include "WorkerImageLibrary.h"

#include "Failure.h"
#include "Protocol.h"

#include <QCoreApplication>
#include <QFile>

namespace jopalite {

WorkerImageLibrary::WorkerImageLibrary(QString workerProgram, QString libraryName, EventPump& pump,
                                       int callTimeoutMs, int silenceMs)
    : program_(std::move(workerProgram)),
      library_(std::move(libraryName)),
      link_(pump),
      timeoutMs_(callTimeoutMs),
      silenceMs_(silenceMs) {}

WorkerImageLibrary::~WorkerImageLibrary() = default;

QString WorkerImageLibrary::DefaultWorkerProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/jopalite-il-worker");
}

qint64 WorkerImageLibrary::workerProcessId() const {
    return link_.processId();
}

void WorkerImageLibrary::start() {
    try {
        link_.start(program_, {library_});
    } catch (const LinkStopped& stopped) {
        // A worker that cannot start costs the call like one that stopped, so the message reads
        // "The image library stopped: the worker <program> cannot start: <reason>".
        raiseStopped(LinkStopped{QStringLiteral("the worker ") + stopped.why});
    }
    // initialised_ is set only after the first ilInit returns, so a first Init that failed is
    // never repeated here.
    if (initialised_) {
        // A fresh worker takes up the library's state where the last one left it.
        exchange(ilworker::Op::Init, 0, {});
    }
}

void WorkerImageLibrary::raiseStopped(const LinkStopped& stopped) {
    // Out of memory keeps its own code, kOutOfMemory, rather than the general automation error.
    if (stopped.outOfMemory) {
        throw StepFailure(kOutOfMemory, QStringLiteral("Out of memory"));
    }
    throw StepFailure(kAutomationError,
                      QStringLiteral("The image library stopped: ") + stopped.why);
}

WorkerImageLibrary::Answer WorkerImageLibrary::exchange(ilworker::Op op, quint32 argument,
                                                        const QByteArray& text) {
    // start is called only here, so a worker lost in an earlier call is replaced by the next call,
    // not at once.
    if (!link_.running()) {
        start();
    }
    const std::string request = ilworker::EncodeRequest(
        op, argument, std::string_view(text.constData(), size_t(text.size())));
    QByteArray payload;
    try {
        payload = link_.exchange(QByteArray::fromStdString(request), timeoutMs_, silenceMs_);
    } catch (const LinkStopped& stopped) {
        raiseStopped(stopped);
    }
    ilworker::Answer answer;
    if (!ilworker::DecodeAnswer(std::string_view(payload.constData(), size_t(payload.size())),
                                answer)) {
        // Killed before raising, so the next call starts a fresh worker instead of reading on from
        // this one.
        link_.discard();
        raiseStopped(LinkStopped{QStringLiteral("its answer was garbled")});
    }
    return Answer{answer.done, answer.refused, answer.outOfMemory, answer.value,
                  QString::fromUtf8(answer.message.data(), qsizetype(answer.message.size()))};
}

quint32 WorkerImageLibrary::callLibrary(ilworker::Op op, quint32 argument, const QByteArray& text) {
    const Answer answer = exchange(op, argument, text);
    // The checks run in this order: out of memory wins over refused, and refused wins over not
    // done.
    if (answer.outOfMemory) {
        // The worker ends after this answer; the next call starts a fresh one.
        link_.close();
        throw StepFailure(kOutOfMemory, QStringLiteral("Out of memory"));
    }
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
    // Set only after callLibrary returns without throwing.
    initialised_ = true;
}

unsigned WorkerImageLibrary::ilGenImages() {
    return callLibrary(ilworker::Op::GenImage, 0, {});
}

void WorkerImageLibrary::ilBindImage(unsigned image) {
    callLibrary(ilworker::Op::BindImage, image, {});
}

namespace {

// A path goes to the library as a C string, which ends at its first NUL: a
// path that holds one would name another file.
void RefuseNul(const QString& path) {
    if (path.contains(QChar(0))) {
        // For the path "a", NUL, "b", the message ends with "a...".
        throw StepFailure(kBadFileName,
                          QStringLiteral("The path holds a NUL character, which no file name can "
                                         "hold: ") +
                              path.left(path.indexOf(QChar(0))) + QStringLiteral("..."));
    }
}

}  // namespace

bool WorkerImageLibrary::ilLoadImage(const QString& source) {
    RefuseNul(source);
    // A non-zero value from the worker means the image loaded.
    return callLibrary(ilworker::Op::LoadImage, 0, QFile::encodeName(source)) != 0;
}

bool WorkerImageLibrary::ilSaveImage(const QString& target, const QString& temporary) {
    RefuseNul(target);
    RefuseNul(temporary);
    // The two paths travel in one text, split by a NUL. Because RefuseNul has run on both, that
    // NUL is the only one: "a.jpg" and "a.tmp" become "a.jpg", NUL, "a.tmp".
    QByteArray text = QFile::encodeName(target);
    text.append('\0');
    text.append(QFile::encodeName(temporary));
    return callLibrary(ilworker::Op::SaveImage, 0, text) != 0;
}

void WorkerImageLibrary::ilDeleteImages(unsigned image) {
    callLibrary(ilworker::Op::DeleteImage, image, {});
}

void WorkerImageLibrary::stopNow() {
    constexpr int kGraceMs = 1000;
    link_.terminate(kGraceMs);
}

}  // namespace jopalite
