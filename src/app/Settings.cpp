/*
 * Reads stored setting texts as Booleans and 32-bit integers. The True and False words are tried
 * first, then a finite number. When neither fits, it throws a StepFailure with the type-mismatch
 * or overflow number, which a trapped step reports.
 */
#include "Settings.h"

#include "Failure.h"

#include <cmath>
#include <limits>

namespace jopalite {

namespace {

[[noreturn]] void TypeMismatch() {
    throw StepFailure(kTypeMismatch, QStringLiteral("Type mismatch"));
}

// Blanks around the word and letter case are ignored, so " TRUE " reads as true.
std::optional<bool> BooleanWord(const QString& text) {
    const QString word = text.trimmed();
    if (word.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (word.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    return std::nullopt;
}

std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // A text that does not parse or gives a non-finite value counts as no number and ends in a
    // type mismatch.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool ToBoolean(const QString& text) {
    if (const auto word = BooleanWord(text)) {
        return *word;
    }
    if (const auto number = Number(text)) {
        return *number != 0.0;
    }
    // TypeMismatch never returns, so no return value is needed here.
    TypeMismatch();
}

qint32 ToInteger32(const QString& text) {
    if (const auto word = BooleanWord(text)) {
        return *word ? -1 : 0;
    }
    const auto number = Number(text);
    if (!number) {
        TypeMismatch();
    }
    // For example, 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2.
    const double rounded = std::nearbyint(*number);  // the default mode rounds half to even
    // The range is tested after rounding: 2147483647.4 passes, while 2147483647.5 rounds to
    // 2147483648 and overflows.
    if (rounded < static_cast<double>(std::numeric_limits<qint32>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<qint32>::max())) {
        throw StepFailure(kOverflow, QStringLiteral("Overflow"));
    }
    return static_cast<qint32>(rounded);
}

}  // namespace jopalite
