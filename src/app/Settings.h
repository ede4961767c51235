// The settings the program keeps: the keys, and how stored texts are read
// as Booleans and numbers. The store itself is a platform service.
#pragma once

#include "platform/SettingsStore.h"

#include <QString>

namespace jopalite {

namespace keys {
inline constexpr char kOutputFolder[] = "Output Folder";
inline constexpr char kOption1[] = "Option1";
inline constexpr char kOption2[] = "Option2";
inline constexpr char kSlider1[] = "Slider1";
inline constexpr char kExtension[] = "Extension";
inline constexpr char kLastFolder[] = "LastFolder";
inline constexpr char kLastFolderDot[] = "LastFolderDot";
inline constexpr char kSnapshot[] = "Snapshot";
}  // namespace keys

// Reads a stored text as a Boolean: the words True and False in any letter
// case, or a number (zero is false). Anything else raises a type mismatch.
bool ToBoolean(const QString& text);

// Reads a stored text as a 32-bit integer: a number, rounded half to even,
// or a Boolean word (True is -1). Type mismatch or overflow otherwise.
qint32 ToInteger32(const QString& text);

}  // namespace jopalite
