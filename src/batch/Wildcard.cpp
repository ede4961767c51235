/*
 * Matching keeps a name position and a pattern position. On a mismatch after a "*", it lets that
 * star swallow one more character and tries again.
 */
#include "Wildcard.h"

namespace jopalite {

namespace {

bool SameLetter(QChar a, QChar b) {
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

}  // namespace

bool MatchesWildcard(const QString& name, const QString& pattern) {
    // The pattern is matched against names only.
    if (pattern.contains(QLatin1Char('/'))) {
        return false;
    }
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
        return true;
    }
    // Greedy matching with one backtrack point for the last "*": linear in practice.
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == QLatin1Char('?') || SameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            // For "a*c" against "abc", the star first takes nothing and "c" fails on "b", so the
            // star takes "b" and "c" then matches.
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace jopalite
