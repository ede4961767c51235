// The report-and-continue trap: a procedure names its tag and runs each
// numbered step through the trap; a failing step is reported in the one
// error format and the procedure goes on with its next step.
#pragma once

#include "Failure.h"
#include "ProcedureTags.h"
#include "platform/Prompts.h"

#include <QString>
#include <exception>
#include <functional>
#include <new>
#include <utility>

namespace jopalite {

inline constexpr char kErrorReportTitle[] = "Application Error";

// The report text: description, CR LF, tag, "at line ", the line, two CRs and
// the request to e-mail a screenshot to the support address.
QString ComposeReport(const QString& description, const QString& tag, int line,
                      const QString& supportAddress);

// Shows the report with the warning icon and the title "Application Error".
void ShowErrorReport(Prompts& prompts, const QString& description, const QString& tag, int line);

// The number and description a report gives for the failure being handled.
struct FailureReport {
    long number;
    QString description;
};

// Turns the failure being handled into its report: one mapping for every
// path that reports. Call it only inside a catch block.
FailureReport CurrentFailure();

class Trap {
public:
    Trap(QString tag, Prompts& prompts) : tag_(std::move(tag)), prompts_(prompts) {}

    // Runs one step at the given line. False when it failed (and was reported)
    // or when the procedure has already ended.
    template <typename Step>
    bool step(int line, Step&& body) {
        if (ended_) {
            return false;
        }
        line_ = line;
        try {
            std::forward<Step>(body)();
            return true;
        } catch (const ProgramEnding&) {
            throw;
        } catch (...) {
            const FailureReport failure = CurrentFailure();
            fail(failure.number, failure.description);
        }
        return false;
    }

    // Runs the test of a conditional step. A test that fails is reported and
    // counts as passed, so the steps it guards run.
    template <typename Test>
    bool test(int line, Test&& body) {
        bool passed = true;
        if (!step(line, [&] { passed = std::forward<Test>(body)(); })) {
            return !ended_;
        }
        return passed;
    }

    // Instead of the report, a failure with this number runs the handler and
    // ends the procedure: every later step is skipped.
    void endOnNumber(long number, std::function<void()> handler) {
        variantNumber_ = number;
        variant_ = std::move(handler);
    }

    bool ended() const { return ended_; }

private:
    void fail(long number, const QString& description);

    QString tag_;
    Prompts& prompts_;
    int line_ = 0;
    bool ended_ = false;
    long variantNumber_ = -1;
    std::function<void()> variant_;
};

// The edge of a handler that has no trap of its own: nothing escapes into Qt.
// A failure is reported in the same format, under the handler's name, at line 0.
template <typename Handler>
void AtHandlerEdge(Prompts& prompts, const char* handlerName, Handler&& body) {
    try {
        std::forward<Handler>(body)();
    } catch (const ProgramEnding&) {
        // The window is gone; the program is ending.
    } catch (...) {
        try {
            const FailureReport failure = CurrentFailure();
            ShowErrorReport(
                prompts, failure.description,
                QLatin1String(tags::kForm1Prefix) + QLatin1String(handlerName) + QLatin1Char(' '),
                0);
        } catch (...) {
        }
    }
}

// Change handlers that a trapped step raises by setting a control: a
// procedure without a trap of its own reports through its caller's trap, at
// the caller's line. Outside such a step they report at their own edge.
class RaisedHandlers {
public:
    // Runs a handler of a control's change.
    template <typename Handler>
    void atEdge(Prompts& prompts, const char* handlerName, Handler&& body) {
        if (failure_ == nullptr) {
            AtHandlerEdge(prompts, handlerName, std::forward<Handler>(body));
            return;
        }
        try {
            std::forward<Handler>(body)();
        } catch (const ProgramEnding&) {
            throw;
        } catch (...) {
            *failure_ = std::current_exception();
        }
    }

    // Runs a trapped step that sets a control; the failure of a handler it
    // raises is the step's own.
    template <typename Body>
    void step(Trap& trap, int line, Body&& body) {
        trap.step(line, [&] {
            std::exception_ptr raised;
            std::exception_ptr* outer = failure_;
            failure_ = &raised;
            try {
                std::forward<Body>(body)();
            } catch (...) {
                failure_ = outer;
                throw;
            }
            failure_ = outer;
            if (raised) {
                std::rethrow_exception(raised);
            }
        });
    }

private:
    std::exception_ptr* failure_ = nullptr;
};

}  // namespace jopalite
