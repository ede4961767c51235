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

    Report(const Options& options, size_t total, uint64_t totalBytes);

    void file(const Item& item, Result result, const std::string& message, long long ms,
              const Described& described, uint64_t bytes);
    // Redraws the progress line when it is due.
    void tick();
    // The summary; interruptedBy is the signal that stopped the run, or 0.
    void summary(int interruptedBy);

    size_t failed() const { return failed_; }

    // A dry run's line for an item.
    static void planned(const Item& item, const std::string& message, bool json);

private:
    void clearLine();
    void drawLine();
    double seconds() const;

    bool json_;
    bool quiet_;
    bool terminal_;
    size_t total_;
    uint64_t totalBytes_;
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
