// The workers: N automation servers (our engine in processes of their own),
// each fed one document at a time, largest first, over the server's frames.
// A worker that crashes, falls silent for the silence limit or runs out of
// the memory it may take costs the file it was converting: the file fails
// with the reason in words, and a fresh worker takes the next one.
//
// Each JPEG is written under a temporary name this process chooses and hands
// to the worker, so that whatever happens to the worker, the name is known
// here and removed.
#pragma once

#include "Plan.h"
#include "Report.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace jopalite::cli {

struct WorkerSettings {
    QString program;           // the automation server
    int jobs = 1;              // workers at most
    uint64_t memoryLimit = 0;  // bytes of address space per worker; 0: none
    int silenceMs = 10000;     // a worker silent this long at work has hung
    int quality = 85;
    int subsampling = 0;
    int render = 0;  // 0 auto, 1 the composite, 2 the layers
    bool embedProfile = true;
    bool keepMetadata = true;
    bool documentColors = false;
    int threads = 0;  // each worker's; 0 for one a processor
};

// Converts the items planned for conversion, largest first, until all are
// done or a signal's number can be read from stopFd. The signal's number, or
// 0 when the run finished.
int ConvertAll(const Items& items, const WorkerSettings& settings, Report& report, int stopFd);

}  // namespace jopalite::cli
