// The run's plan: every source gathered (files, folders walked with all
// their sub-folders, paths from standard input), sorted, and each given
// its target before any conversion starts, so that every way of running the
// same sources (any number of jobs, a dry run, a resumed run) agrees.
#pragma once

#include "Options.h"

#include <cstdint>
#include <deque>
#include <string>

namespace jopalite::cli {

struct Item {
    enum class Plan : uint8_t { Convert, Skip, Fail };
    // Paths as the file system takes them (bytes, not text).
    std::string source;
    // The target; while gathering, the sub-folder it goes to under the
    // output folder with --keep-tree ("" or ending in "/").
    std::string target;
    uint64_t size = 0;  // of the source; what the workers are fed by
    Plan plan = Plan::Convert;
    // Why a file fails before any work: Clash names the earlier item by its
    // index; Unreadable is a folder that could not be walked (source is the
    // folder, error the system's reason).
    enum class Why : uint8_t { None, Clash, Itself, Unreadable } why = Why::None;
    int error = 0;
    uint32_t earlier = 0;
    // Which file the source is, when it could be told: one file named two
    // ways is one source.
    uint64_t device = 0;
    uint64_t inode = 0;
    bool identified = false;
};

// A deque, not a vector: it grows without copying, so a list of 100,000
// sources never needs room for one and a half of itself.
using Items = std::deque<Item>;

// Why an item is skipped or fails before any work, in words ("" for none).
std::string PlanMessage(const Items& items, const Item& item, const Options& options);

// Gathers the sources the options name (reading standard input when they
// say so) into items sorted by source path, one per file however it was
// named. A folder that cannot be walked is an item that fails; a source
// that holds no documents with the extensions asked for is told on
// standard error.
Items GatherSources(const Options& options);

// Gives each item its target under the output folder (the source's name
// with ".jpg" in place of its extension, or after it with
// --keep-extension): flat, or with
// --keep-tree mirroring the sub-folder it was found in below a folder named
// as a source (a file named as a source by a relative path without "..":
// its folder part). A target an earlier item already
// has fails the later one. With --skip-existing, items whose target is a
// whole JPEG at least as new as their source are skipped; sizes are read
// when statSizes.
//
// Names that differ only in letter case are one target only where the
// output folder's file system folds case (a probe file tells); Linux's own
// file systems (ext4, XFS, btrfs) tell them apart.
void AssignTargets(Items& items, const Options& options, bool statSizes);

}  // namespace jopalite::cli
