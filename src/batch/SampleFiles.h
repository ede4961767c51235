// The sample files that lie in the program folder: recorded once, at the first
// start, and put into the list by their button.
#pragma once

#include <QString>

namespace jopalite {

class EventPump;
struct BatchContext;
class SettingsStore;

inline constexpr char kSnapshotKey[] = "marigold";

// True when no record of the sample files is stored yet (the first start).
bool SampleSnapshotMissing(const SettingsStore& settings);

// Records the full paths of the files in the "Samples" folder, scrambled,
// under "Snapshot".
void RecordSampleSnapshot(const QString& programFolder, SettingsStore& settings, EventPump& pump);

// Adds the recorded samples that still exist and are not in the list yet, then
// offers to open the samples folder.
void LoadSampleFiles(BatchContext& context);

// "Load Sample/Example Files": LoadSampleFiles as the one step of its trap.
void PushButton5_Click(BatchContext& context);

// A keyed shift of the bytes of the text's UTF-8 form; the result holds one
// Latin-1 character per scrambled byte (1 to 255). Events run once per byte.
QString ShiftEncode(const QString& text, const QString& key, EventPump& pump);
// The inverse of ShiftEncode.
QString ShiftDecode(const QString& text, const QString& key, EventPump& pump);

}  // namespace jopalite
