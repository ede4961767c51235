/*
 * Runs one conversion pass over the file list. It first checks that there are rows and that the
 * output folder exists, and when the second method is chosen it makes sure the automation server
 * is there and creates its application object. For each row it derives a .jpg target in the output
 * folder, deletes any old file there, and converts through the image library or the automation
 * server, writing through temporary names it records. Every statement goes through the Trap, which
 * reports a failing step and lets the run continue. At the end it quits the server, deletes
 * leftover temporaries, resets the progress bar and shows one summary message.
 */
#include "ConversionRun.h"

#include "Automation.h"
#include "AutomationQuality.h"
#include "ConversionOptions.h"
#include "ErrorTrap.h"
#include "EventPump.h"
#include "FileList.h"
#include "ImageLibrary.h"
#include "IsInstalled.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "TemporaryFile.h"
#include "platform/FileSystem.h"
#include "platform/Prompts.h"

#include <QFile>
#include <exception>

namespace jopalite {

namespace {

// A name in the output folder that no user file carries, by the one rule
// of every writer of ours (hidden, ".jopalite-", host, process, sequence).
QString TemporaryTarget(const QString& target) {
    // The name is built in file name encoding and decoded back; each call takes a new number from
    // NextSequence, so two rows with the same target get different temporaries.
    return QFile::decodeName(
        tempfile::NameBeside(QFile::encodeName(target).toStdString(), tempfile::NextSequence())
            .c_str());
}

// Removes the temporary files a run handed out that are still there. Used
// when the window closes mid-run, so it lets no events run.
void RemoveTemporaries(const QStringList& temporaries) {
    // A name that is no longer a file entry is passed over.
    for (const QString& temporary : temporaries) {
        if (IsFileEntry(temporary)) {
            RemoveFileForced(temporary);
        }
    }
}

// The object a variable holds; a variable that holds none fails the step.
template <typename Pointer>
AutomationObject& Set(const Pointer& object) {
    // An empty pointer raises the same object-not-set failure as an unset variable, so a row whose
    // CreateObject or Open gave no object fails at each step that uses it instead of crashing.
    if (!object) {
        throw StepFailure(kObjectNotSet,
                          QStringLiteral("Object variable or With block variable not set"));
    }
    return *object;
}

// A row whose target is the source file itself would delete its own source.
bool TargetIsSource(const QString& target, const QString& source) {
    // A target whose identity cannot be had, as one not yet written, never counts as the source;
    // otherwise both identities must match, which also catches the source reached under another
    // spelling of its path.
    const auto targetIdentity = IdentityOf(target);
    return targetIdentity && targetIdentity == IdentityOf(source);
}

}  // namespace

void PushButton2_Click(RunContext& context) {
    // A second click can arrive while processEvents runs inside the loop; the flag turns it away,
    // and BusyScope clears the flag on every exit, returns and exceptions alike.
    if (context.busy) {
        return;
    }
    struct BusyScope {
        bool& flag;
        ~BusyScope() { flag = false; }
    } busyScope{context.busy};
    context.busy = true;

    Trap trap(QString::fromLatin1(tags::kPushButton2Click), context.prompts);
    RunWindow& window = context.window;
    const OptionControls& options = context.options;
    auto say = [&](const QString& text) {
        context.prompts.message(text, context.appTitle, Prompts::Icon::None);
    };

    // The library is set up on every click, before any of the checks.
    trap.step(104, [&] { context.library.ilInit(); });
    if (trap.test(106, [&] { return context.list.Count() == 0; })) {
        trap.step(230, [&] { say(QStringLiteral("No files added.")); });
        return;
    }
    if (trap.test(108, [&] { return !FolderExists(options.outputFolderText()); })) {
        trap.step(228, [&] {
            say(QStringLiteral("Folder does not exist. Please select another folder."));
        });
        return;
    }
    bool success = false;
    bool automationReady = false;
    std::unique_ptr<AutomationObject> application;
    AutomationValue extensionCase;
    short quality = 0;
    trap.step(110, [&] { success = false; });
    if (trap.test(112, [&] { return options.option2Selected(); })) {
        if (trap.test(114, [&] {
                return IsPhotoshopInstalled(context.automation, context.prompts, context.appTitle);
            })) {
            trap.step(116, [&] { automationReady = true; });
            // When CreateObject raises, the step reports it and application stays empty, so every
            // later Set(application) fails at its own step.
            trap.step(118, [&] {
                application =
                    context.automation.CreateObject(QStringLiteral("Photoshop.Application"));
            });
            // Built once and passed unchanged as the last argument of every row's SaveAs.
            trap.step(120, [&] { extensionCase = AutomationValue::Integer16(3); });
            // Example: a slider at 85 gives a quality of 8, put as the Quality property of each
            // row's save options.
            trap.step(122, [&] { quality = AutomationQuality(options.sliderValue()); });
        } else {
            trap.step(132, [&] { automationReady = false; });
        }
    }
    // Leaves before any row when the first method is not chosen and no server is ready, which
    // covers a missing server and neither method being selected.
    if (trap.test(134, [&] { return !options.option1Selected() && !automationReady; })) {
        return;
    }

    int n = 0;
    QStringList temporaries;
    // Closing the window ends the program at once, without the closing steps
    // of the run; only what the run has half-written goes with it.
    struct OnClose {
        ImageLibrary& library;
        std::unique_ptr<AutomationObject>& application;
        const QStringList& temporaries;
        // Acts only when destroyed during unwinding, that is, when an exception has got past the
        // trap; an ordinary return leaves the library, the application and the temporaries to the
        // closing steps.
        ~OnClose() {
            if (std::uncaught_exceptions() > 0) {
                library.stopNow();
                // Releasing the application object ends its server.
                application.reset();
                RemoveTemporaries(temporaries);
            }
        }
    } onClose{context.library, application, temporaries};
    // The count is taken once: rows added later are not visited, and rows removed later show up as
    // failing steps when read.
    trap.step(136, [&] { n = context.list.Count(); });
    for (int i = 1; i <= n; ++i) {
        // Pumping lets the window repaint and lets the user change the list or close the window
        // mid-run.
        trap.step(138, [&] { context.pump.processEvents(); });
        trap.step(140, [&] { context.pointer.setPointer(PointerState::BusyPointer); });
        trap.step(142, [&] {
            // The list may have been emptied meanwhile; the bar keeps its value.
            const int rows = context.list.Count();
            if (rows == 0) {
                throw StepFailure(kDivisionByZero, QStringLiteral("Division by zero"));
            }
            // Example: row 3 of 4 gives 75; the divisor is the list's count at this moment, not
            // the count taken before the loop.
            window.setProgress(double(i) / rows * 100.0);
        });
        QString source;
        // A row that has gone since the run began is reported and skipped.
        if (!trap.step(144, [&] { source = context.list.Text(i); })) {
            continue;
        }
        trap.step(146, [&] {
            window.setProgressText(QStringLiteral("Processing: ") + GetFileName(source));
        });
        trap.step(148, [&] { context.pump.processEvents(); });
        QString base;
        QString target;
        // Example: source /in/photo.png with output folder /out gives base photo and target
        // /out/photo.jpg.
        trap.step(150, [&] { base = RemoveExtension(GetFileName(source)); });
        trap.step(152, [&] {
            target = options.outputFolderText() + QLatin1Char('/') + base + QStringLiteral(".jpg");
        });
        trap.step(154, [&] { target = CollapseDoubleBackslashes(target); });
        // Never delete, nor write over, the source itself.
        if (TargetIsSource(target, source)) {
            continue;
        }
        // Any earlier file under the target name is removed first, so the existence tests after
        // converting see only what this row wrote.
        trap.step(156, [&] { DeleteFileForced(target, context.pump); });
        if (trap.test(158, [&] { return options.option1Selected(); })) {
            unsigned image = 0;
            bool loaded = false;
            bool saved = false;
            trap.step(160, [&] { image = context.library.ilGenImages(); });
            trap.step(162, [&] { context.library.ilBindImage(image); });
            trap.step(164, [&] { loaded = context.library.ilLoadImage(source); });
            // The save is tried only after a good load; the temporary is recorded before saving so
            // that a close during the save still removes it.
            if (!trap.test(166, [&] { return !loaded; })) {
                const QString temporary = TemporaryTarget(target);
                temporaries.append(temporary);
                trap.step(168, [&] { saved = context.library.ilSaveImage(target, temporary); });
                trap.test(170, [&] { return !saved; });
            }
            // The image is deleted whether it loaded and saved or not.
            trap.step(172, [&] { context.library.ilDeleteImages(image); });
            // Success needs the library's report of a whole file and the target on disk; a single
            // converted row is enough for the run to report Done.
            if (saved && trap.test(174, [&] { return FileExists(target); })) {
                trap.step(176, [&] { success = true; });
            }
        } else if (trap.test(178, [&] { return options.option2Selected(); })) {
            if (trap.test(180, [&] { return automationReady; })) {
                // Each row opens its own document and makes fresh save options, both released
                // before the next row.
                std::shared_ptr<AutomationObject> document;
                std::shared_ptr<AutomationObject> saveOptions;
                trap.step(182, [&] {
                    // Open hands its document back as an object result; an empty result leaves
                    // document unset, so the later puts and SaveAs fail one by one.
                    document = Set(application)
                                   .call(QStringLiteral("Open"), {AutomationValue::String(source)})
                                   .object;
                });
                trap.step(184, [&] {
                    // The save options are made only after the document is open, by the factory
                    // that made the application.
                    saveOptions = context.automation.CreateObject(
                        QStringLiteral("Photoshop.JPEGSaveOptions"));
                });
                trap.step(186, [&] {
                    Set(saveOptions)
                        .put(QStringLiteral("EmbedColorProfile"), AutomationValue::Boolean(true));
                });
                trap.step(188, [&] {
                    Set(saveOptions)
                        .put(QStringLiteral("FormatOptions"), AutomationValue::Integer16(1));
                });
                trap.step(190, [&] {
                    Set(saveOptions).put(QStringLiteral("Matte"), AutomationValue::Integer16(1));
                });
                trap.step(192, [&] {
                    Set(saveOptions)
                        .put(QStringLiteral("Quality"), AutomationValue::Integer16(quality));
                });
                // The server writes the JPEG under a name the run knows, so
                // that nothing half-written outlives a server that stops.
                const QString temporary = TemporaryTarget(target);
                // Recorded before SaveAs so that the end-of-run cleanup and OnClose know the name
                // even when the call fails.
                temporaries.append(temporary);
                trap.step(194, [&] {
                    Set(document).call(
                        QStringLiteral("SaveAs"),
                        {AutomationValue::String(target), AutomationValue::Object(saveOptions),
                         AutomationValue::Boolean(true), extensionCase},
                        temporary);
                });
                // The save options are released before the document is closed, and the document
                // after Close; a failed Close still lets the release step run.
                trap.step(196, [&] { saveOptions.reset(); });
                trap.step(198, [&] { Set(document).call(QStringLiteral("Close")); });
                trap.step(200, [&] { document.reset(); });
                // The target was deleted before this row wrote, so its presence is taken as this
                // row's success.
                if (trap.test(202, [&] { return FileExists(target); })) {
                    trap.step(204, [&] { success = true; });
                }
            }
        }
    }
    // The server is told to quit once after all rows; the release that follows runs as its own
    // step even when quit fails.
    if (trap.test(208, [&] { return options.option2Selected() && automationReady; })) {
        trap.step(210, [&] { Set(application).call(QStringLiteral("quit")); });
        trap.step(212, [&] { application.reset(); });
    }
    // Only what the run itself wrote is cleaned up; a user's own files stay.
    trap.step(214, [&] {
        // A temporary that its writer already put in place is no longer there and is passed over.
        for (const QString& temporary : std::as_const(temporaries)) {
            if (IsFileEntry(temporary)) {
                DeleteFileForced(temporary, context.pump);
            }
        }
    });
    trap.step(216, [&] { context.pointer.setPointer(PointerState::DefaultPointer); });
    trap.step(218, [&] { window.setProgress(0); });
    trap.step(220, [&] { window.setProgressText(QStringLiteral("Progress Bar")); });
    // One message covers the whole run: Done when any row succeeded, even when others failed.
    if (trap.test(222, [&] { return success; })) {
        trap.step(224, [&] { say(QStringLiteral("Done.")); });
    } else {
        trap.step(226, [&] { say(QStringLiteral("Failed to convert.")); });
    }
}

}  // namespace jopalite
