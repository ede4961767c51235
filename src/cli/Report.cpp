/*
 * Writes the run's account. With --json, each file's result goes to standard output as one compact
 * JSON line; failures always go to standard error, with a progress line and a closing summary
 * there too. file() counts results and bytes done, and tick() throttles drawLine(). clearLine()
 * erases an in-place progress line before other standard-error text, and summary() closes the run.
 * Every write to standard output passes through Put(), which keeps the first error in a file-level
 * variable and writes nothing after it; OutputFailed() and FlushOutput() read that state. A dry
 * run uses planned() and plannedSummary() instead, its text lines buffered.
 */
#include "Report.h"

#include "ByteNames.h"

#include <unistd.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace jopalite::cli {

namespace {

// A terminal line is redrawn in place at most every 100 ms; elsewhere each draw adds a line, so
// only one every 5 s.
constexpr qint64 kTerminalIntervalMs = 100;
constexpr qint64 kPlainIntervalMs = 5000;

// The first error of a write to standard output, or 0.
int g_outputError = 0;

// Writes to standard output, flushed when asked; a failure is told once,
// and nothing more is written after it.
bool Put(const char* bytes, size_t size, bool flush) {
    // After the first failure every call returns false without writing, so the error is told once.
    if (g_outputError != 0) {
        return false;
    }
    // Cleared so that a failure which sets no errno is told as EIO, not as some earlier call's
    // stale value.
    errno = 0;
    // A size of 0 with flush only flushes, which is how FlushOutput() brings out an error left in
    // the buffer.
    if ((size > 0 && std::fwrite(bytes, 1, size, stdout) != size) ||
        (flush && std::fflush(stdout) != 0)) {
        g_outputError = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "jopalite-convert: write error: %s\n", std::strerror(g_outputError));
        return false;
    }
    return true;
}

// A path in a JSON object: as text, and where it is not UTF-8 its bytes too
// (base64 under the key with "_bytes"), so that a script can find the file.
void InsertPath(QJsonObject& object, const QString& key, const std::string& path) {
    object.insert(key, Readable(path));
    // Only names that are not UTF-8 get the extra "_bytes" key; others carry the text alone.
    if (!IsUtf8(path)) {
        object.insert(key + QStringLiteral("_bytes"),
                      QString::fromLatin1(QByteArray::fromStdString(path).toBase64()));
    }
}

void WriteJson(const QJsonObject& object) {
    // One object a line, flushed at once, so a script reading the pipe sees each record as it is
    // made.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    Put(line.constData(), size_t(line.size()), true);
}

const char* ResultName(Report::Result result) {
    switch (result) {
        case Report::Result::Converted:
            return "converted";
        case Report::Result::Failed:
            return "failed";
        case Report::Result::Skipped:
            return "skipped";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

QString Duration(double seconds) {
    // Rounded to the nearest second: 59.6 becomes 60 and "1:00"; 3725 becomes "1:02:05".
    const long long whole = static_cast<long long>(seconds + 0.5);
    return whole >= 3600
               ? QStringLiteral("%1:%2:%3")
                     .arg(whole / 3600)
                     .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(whole % 60, 2, 10, QLatin1Char('0'))
               : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// The clock starts here, so seconds() and the throttle in tick() count from the report's making;
// whether standard error is a terminal is read once.
Report::Report(const Options& options, size_t total, uint64_t totalBytes, size_t found)
    : json_(options.json),
      quiet_(options.quiet),
      terminal_(::isatty(STDERR_FILENO) == 1),
      total_(total),
      totalBytes_(totalBytes),
      found_(found) {
    clock_.start();
}

double Report::seconds() const {
    return double(clock_.nsecsElapsed()) / 1e9;
}

void Report::file(const Item& item, Result result, const std::string& message, long long ms,
                  const Described& described, uint64_t bytes) {
    switch (result) {
        case Result::Converted:
            ++converted_;
            // Megapixels count only when both sides are known; 6000 by 4000 adds 24.
            if (described.width > 0 && described.height > 0) {
                megapixels_ += double(described.width) * double(described.height) / 1e6;
            }
            break;
        case Result::Failed:
            ++failed_;
            // Erases the progress line first so the failure starts at the line's beginning instead
            // of after the half-drawn progress text.
            clearLine();
            std::fprintf(stderr, "%s: %s\n", item.source.c_str(), message.c_str());
            break;
        case Result::Skipped:
            ++skipped_;
            break;
    }
    // Bytes of every result, skipped and failed too, count as done for the estimate of time left.
    doneBytes_ += bytes;
    if (json_) {
        QJsonObject object{{QStringLiteral("result"), QLatin1String(ResultName(result))},
                           {QStringLiteral("message"), QString::fromStdString(message)},
                           {QStringLiteral("ms"), ms}};
        InsertPath(object, QStringLiteral("source"), item.source);
        InsertPath(object, QStringLiteral("target"), item.target);
        // A negative value stands for unknown and becomes JSON null.
        const auto known = [](long long value) {
            return value >= 0 ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
        };
        object.insert(QStringLiteral("width"), known(described.width));
        object.insert(QStringLiteral("height"), known(described.height));
        object.insert(QStringLiteral("mode"),
                      described.mode.empty() ? QJsonValue(QJsonValue::Null)
                                             : QJsonValue(QString::fromStdString(described.mode)));
        object.insert(QStringLiteral("depth"), known(described.depth));
        // With no depth known the render is null; otherwise layers or composite by
        // described.rendered.
        object.insert(QStringLiteral("render"), described.depth < 0 ? QJsonValue(QJsonValue::Null)
                                                : described.rendered
                                                    ? QJsonValue(QStringLiteral("layers"))
                                                    : QJsonValue(QStringLiteral("composite")));
        // The colours written: "document" (its own, with its profile) or "srgb".
        object.insert(QStringLiteral("color"),
                      described.colors.empty()
                          ? QJsonValue(QJsonValue::Null)
                          : QJsonValue(QString::fromStdString(described.colors)));
        WriteJson(object);
    }
}

void Report::tick() {
    if (quiet_) {
        return;
    }
    const qint64 now = clock_.elapsed();
    const qint64 interval = terminal_ ? kTerminalIntervalMs : kPlainIntervalMs;
    // A negative lastDrawn_ is taken as 0, so such a draw waits until the interval has passed
    // since the clock started.
    if (now - (lastDrawn_ < 0 ? 0 : lastDrawn_) < interval) {
        return;
    }
    lastDrawn_ = now;
    drawLine();
}

void Report::drawLine() {
    const double elapsed = seconds();
    // Done counts all three results, but the files/s rate counts converted files only.
    const size_t done = converted_ + failed_ + skipped_;
    QString line = QStringLiteral("%1 of %2 done, %3 failed, %4 files/s, %5 MP/s")
                       .arg(done)
                       .arg(total_)
                       .arg(failed_)
                       .arg(elapsed > 0 ? double(converted_) / elapsed : 0.0, 0, 'f', 1)
                       .arg(elapsed > 0 ? megapixels_ / elapsed : 0.0, 0, 'f', 1);
    // Time left by the bytes still to read: the largest documents go first,
    // so the count of files would promise too much too early.
    if (doneBytes_ > 0 && totalBytes_ > doneBytes_) {
        line += QStringLiteral(", %1 left")
                    .arg(Duration(elapsed * double(totalBytes_ - doneBytes_) / double(doneBytes_)));
    }
    if (terminal_) {
        // "\r" returns to the line's start and ESC [K erases to its end; lineShown_ tells
        // clearLine() there is something to erase.
        std::fprintf(stderr, "\r\033[K%s", qPrintable(line));
        lineShown_ = true;
    } else {
        // Each plain line ends itself, so nothing is left for clearLine().
        std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    std::fflush(stderr);
}

void Report::clearLine() {
    if (lineShown_) {
        std::fputs("\r\033[K", stderr);
        lineShown_ = false;
    }
}

void Report::halt(const std::string& reason) {
    // The first reason given stays; later calls leave it as is.
    if (haltedBy_.empty()) {
        haltedBy_ = reason;
    }
}

void Report::summary(int interruptedBy) {
    const double elapsed = seconds();
    clearLine();
    // Why the run stopped early is told even with --quiet: without it the
    // exit status alone would not say what to mend.
    std::string stopped;
    // One cause is named, in this order: a halt's reason, then a write error, then an
    // interruption.
    if (!haltedBy_.empty()) {
        stopped = "Stopped (" + haltedBy_ + "): ";
    } else if (OutputFailed()) {
        stopped = "Stopped (write error): ";
    } else if (interruptedBy != 0) {
        stopped = "Interrupted: ";
    }
    // Under --quiet the line is printed only when a halt reason exists.
    if (!quiet_ || !haltedBy_.empty()) {
        std::fprintf(stderr, "%s%zu converted, %zu failed, %zu skipped in %.1f s (%.1f files/s)\n",
                     stopped.c_str(), converted_, failed_, skipped_, elapsed,
                     elapsed > 0 ? double(converted_) / elapsed : 0.0);
    }
    if (json_) {
        // Goes through Put(), so nothing is written if standard output has already failed.
        WriteJson(QJsonObject{
            {QStringLiteral("summary"), true},
            {QStringLiteral("found"), qint64(found_)},
            {QStringLiteral("converted"), qint64(converted_)},
            {QStringLiteral("failed"), qint64(failed_)},
            {QStringLiteral("skipped"), qint64(skipped_)},
            {QStringLiteral("seconds"), elapsed},
            {QStringLiteral("files_per_second"), elapsed > 0 ? double(converted_) / elapsed : 0.0},
            {QStringLiteral("interrupted"), interruptedBy != 0},
            {QStringLiteral("stopped"), haltedBy_.empty()
                                            ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(QString::fromStdString(haltedBy_))}});
    }
}

bool Report::OutputFailed() {
    return g_outputError != 0;
}

bool Report::FlushOutput() {
    // An empty flushed write: false when an earlier write failed or the pending buffer cannot be
    // written.
    return Put("", 0, true);
}

void Report::plannedSummary(size_t convert, size_t skip, size_t fail, size_t found) {
    WriteJson(QJsonObject{{QStringLiteral("summary"), true},
                          {QStringLiteral("dry_run"), true},
                          {QStringLiteral("found"), qint64(found)},
                          {QStringLiteral("convert"), qint64(convert)},
                          {QStringLiteral("skip"), qint64(skip)},
                          {QStringLiteral("fail"), qint64(fail)}});
}

void Report::planned(const Item& item, const std::string& message, bool json) {
    // Any plan other than Convert or Skip is shown as "fail".
    const char* what = item.plan == Item::Plan::Convert ? "convert"
                       : item.plan == Item::Plan::Skip  ? "skip"
                                                        : "fail";
    if (json) {
        QJsonObject object{{QStringLiteral("result"), QLatin1String(what)},
                           {QStringLiteral("message"), QString::fromStdString(message)},
                           {QStringLiteral("dry_run"), true}};
        InsertPath(object, QStringLiteral("source"), item.source);
        InsertPath(object, QStringLiteral("target"), item.target);
        WriteJson(object);
        return;
    }
    // Buffered: a long listing is not a system call a line; a failure shows
    // when the buffer is written, and at the last flush.
    // A folder that cannot be read has no target to show.
    std::string line =
        item.source + (item.target.empty() ? "" : " -> " + item.target) + ": " + what;
    if (!message.empty()) {
        line += ", " + message;
    }
    line += '\n';
    // Not flushed here; FlushOutput() at the end brings out the rest.
    Put(line.data(), line.size(), false);
}

}  // namespace jopalite::cli
