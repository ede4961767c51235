/*
 * Builds the error report and shows it, turns the exception being handled into a report number and
 * description, and decides whether a trapped failure is reported or ends its procedure through the
 * registered handler.
 */
#include "ErrorTrap.h"

#include "BuildConfig.h"

namespace jopalite {

QString ComposeReport(const QString& description, const QString& tag, int line,
                      const QString& supportAddress) {
    return description + QStringLiteral("\r\n") + tag + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + supportAddress;
}

void ShowErrorReport(Prompts& prompts, const QString& description, const QString& tag, int line) {
    prompts.message(
        ComposeReport(description, tag, line, QString::fromUtf8(config::kSupportAddress)),
        QString::fromLatin1(kErrorReportTitle), Prompts::Icon::Warning);
}

FailureReport CurrentFailure() {
    try {
        // A bare throw rethrows the exception being handled; outside a catch block it calls
        // std::terminate. std::bad_alloc must be caught before std::exception, which it derives
        // from.
        throw;
    } catch (const StepFailure& failure) {
        return {failure.number(), failure.description()};
    } catch (const std::bad_alloc&) {
        return {kOutOfMemory, QStringLiteral("Out of memory")};
    } catch (const std::exception& failure) {
        return {kInvalidProcedureCall, QString::fromLocal8Bit(failure.what())};
    } catch (...) {
        return {kInvalidProcedureCall, QStringLiteral("Unknown failure")};
    }
}

void Trap::fail(long number, const QString& description) {
    // variant_ is empty until endOnNumber is called. ended_ is set before the handler runs, so
    // every later step is skipped.
    if (variant_ && number == variantNumber_) {
        ended_ = true;
        variant_();
        return;
    }
    ShowErrorReport(prompts_, description, tag_, line_);
}

}  // namespace jopalite
