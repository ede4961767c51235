// Wildcard matching of file names as a Windows user knows it: "*" and "?",
// letter case ignored, and "*.*" matching every name, with or without a dot.
#pragma once

#include <QString>

namespace jopalite {

bool MatchesWildcard(const QString& name, const QString& pattern);

}  // namespace jopalite
