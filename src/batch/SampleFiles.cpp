/*
 * The sample paths are recorded in the settings as one "|"-joined text, scrambled by a byte shift
 * under a fixed key. Loading decodes that text, adds each path that still exists and is not
 * listed, and then asks whether to open the folder.
 */
#include "SampleFiles.h"

#include "BatchContext.h"
#include "ErrorTrap.h"
#include "EventPump.h"
#include "Failure.h"
#include "FileList.h"
#include "FolderScan.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "Settings.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"

#include <QUrl>

namespace jopalite {

namespace {

const QString kOpenFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

template <typename Shift>
QByteArray ShiftBytes(const QByteArray& bytes, const QByteArray& key, EventPump& pump,
                      Shift&& shift) {
    // An empty key leaves no byte to shift by, so the call fails as an invalid one.
    if (key.isEmpty()) {
        throw StepFailure(kInvalidProcedureCall,
                          QStringLiteral("Invalid procedure call or argument"));
    }
    QByteArray result;
    result.reserve(bytes.size());
    qsizetype p = 0;
    for (const char byte : bytes) {
        pump.processEvents();
        const int c = static_cast<unsigned char>(byte);
        const int k = static_cast<unsigned char>(key[p]);
        // The key repeats: after its last byte, p goes back to 0.
        p = p + 1 < key.size() ? p + 1 : 0;
        result.append(static_cast<char>(shift(c, k)));
    }
    return result;
}

}  // namespace

QString ShiftEncode(const QString& text, const QString& key, EventPump& pump) {
    const QByteArray scrambled = ShiftBytes(text.toUtf8(), key.toUtf8(), pump, [](int c, int k) {
        // A sum past 255 wraps down by 255: byte 200 with key byte 100 gives 300, which is stored
        // as 45.
        const int s = c + k;
        return s > 255 ? s - 255 : s;
    });
    // fromLatin1 maps each byte to the character with the same code, and toLatin1 in ShiftDecode
    // turns that character back into the byte.
    return QString::fromLatin1(scrambled);
}

QString ShiftDecode(const QString& text, const QString& key, EventPump& pump) {
    // A stored text with characters past Latin-1 was not written by us; such
    // characters become "?" and decode to nothing that names a file.
    const QByteArray plain = ShiftBytes(text.toLatin1(), key.toUtf8(), pump, [](int d, int k) {
        const int s = d - k;
        // This undoes the wrap: 45 minus 100 is -55, which is below 1, so 255 is added back to
        // give 200.
        return s < 1 ? s + 255 : s;
    });
    return QString::fromUtf8(plain);
}

void RecordSampleSnapshot(const QString& programFolder, SettingsStore& settings, EventPump& pump) {
    const QString samples = programFolder + QStringLiteral("/Samples");
    QStringList paths;
    for (const QString& name : ListFolderFiles(samples, QStringLiteral("*.*"))) {
        paths.append(samples + QLatin1Char('/') + name);
    }
    // The paths are joined by "|", which LoadSampleFiles splits on again.
    const QString text = paths.join(QLatin1Char('|'));
    settings.Write(QLatin1String(keys::kSnapshot),
                   ShiftEncode(text, QString::fromLatin1(kSnapshotKey), pump));
}

bool SampleSnapshotMissing(const SettingsStore& settings) {
    return settings.Read(QLatin1String(keys::kSnapshot), QString()).isEmpty();
}

void LoadSampleFiles(BatchContext& context) {
    const QString stored = context.settings.Read(QLatin1String(keys::kSnapshot), false);
    // An absent record reads as the word False, which names no file either.
    const QString text = ShiftDecode(stored, QString::fromLatin1(kSnapshotKey), context.pump);
    // An empty decode adds nothing; the question below is asked either way.
    if (!text.isEmpty()) {
        for (const QString& part : text.split(QLatin1Char('|'))) {
            // The existence test leaves out samples that have since vanished, and the exact,
            // case-sensitive list test leaves out rows already present.
            if (FileExists(part) && !ListContainsText(context.list, part)) {
                context.list.Append(part);
            }
        }
    }
    if (context.prompts.askYesNo(kOpenFolderQuestion, context.appTitle)) {
        context.shell.open(
            QUrl::fromLocalFile(context.programFolder + QStringLiteral("/Samples/")));
    }
}

void PushButton5_Click(BatchContext& context) {
    Trap trap(QString::fromLatin1(tags::kPushButton5Click), context.prompts);
    trap.step(100, [&] { LoadSampleFiles(context); });
}

}  // namespace jopalite
