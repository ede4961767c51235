// The failure that a trapped step raises: an error number and the description
// the failing operation gives, as the error report quotes them.
#pragma once

#include <QString>
#include <stdexcept>

namespace jopalite {

// Error numbers of the failures the program raises itself.
enum ErrorNumber : long {
    kInvalidProcedureCall = 5,
    kOverflow = 6,
    kOutOfMemory = 7,
    kDivisionByZero = 11,
    kTypeMismatch = 13,
    kBadFileName = 52,
    kFileNotFound = 53,
    kPermissionDenied = 70,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
    kObjectNotSet = 91,
    kInvalidFileFormat = 321,
    kAutomationError = 440,
};

class StepFailure : public std::runtime_error {
public:
    StepFailure(long number, const QString& description)
        : std::runtime_error(description.toStdString()),
          number_(number),
          description_(description) {}

    long number() const { return number_; }
    const QString& description() const { return description_; }

private:
    long number_;
    QString description_;
};

// Thrown out of a long operation when the window has been closed under it:
// the program ends at once, so no trap may catch it and no closing step runs.
struct ProgramEnding {};

}  // namespace jopalite
