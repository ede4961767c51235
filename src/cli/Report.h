// What the run tells: on standard error the progress line (redrawn in place
// on a terminal at most ten times a second; elsewhere a plain line every five
// seconds at most), one line per failed file and the summary; on standard
// output nothing but the --json objects, one per file and one for the run.
#pragma once

#include "Plan.h"

#include <QElapsedTimer>
#include <cstdint>
#include <string>

namespace jopalite::cli {

// What a worker found out about a document.
struct Described {
    long long width = -1;  // -1: not known
    long long height = -1;
    std::string mode;
    int depth = -1;
    bool rendered = false;  // the picture is the layers rendered, not the stored composite
    std::string colors;     // "document" or "srgb" once converted
};

class Report {
public:
    enum class Result { Converted, Failed, Skipped };

    // found: the documents the sources held.
    Report(const Options& options, size_t total, uint64_t totalBytes, size_t found);

    void file(const Item& item, Result result, const std::string& message, long long ms,
              const Described& described, uint64_t bytes);
    // Redraws the progress line when it is due.
    void tick();
    // The summary; interruptedBy is the signal that stopped the run, or 0.
    void summary(int interruptedBy);

    // Ends the run for a reason that would cost every file left (a full
    // disk): no more work is handed out, the summary says why.
    void halt(const std::string& reason);
    // True once the run must end: halted, or standard output failed.
    bool halted() const { return !haltedBy_.empty() || OutputFailed(); }

    size_t failed() const { return failed_; }

    // A dry run's line for an item, and its summary (with --json only).
    static void planned(const Item& item, const std::string& message, bool json);
    static void plannedSummary(size_t convert, size_t skip, size_t fail, size_t found);

    // True once a write to standard output has failed (a full disk, a
    // reader gone); the failure was told on standard error.
    static bool OutputFailed();
    // Writes out what standard output still holds; false when it cannot.
    static bool FlushOutput();

private:
    void clearLine();
    void drawLine();
    double seconds() const;

    bool json_;
    bool quiet_;
    bool terminal_;
    size_t total_;
    uint64_t totalBytes_;
    size_t found_;
    std::string haltedBy_;
    size_t converted_ = 0;
    size_t failed_ = 0;
    size_t skipped_ = 0;
    uint64_t doneBytes_ = 0;
    double megapixels_ = 0;
    QElapsedTimer clock_;
    qint64 lastDrawn_ = -1;
    bool lineShown_ = false;
};

}  // namespace jopalite::cli
