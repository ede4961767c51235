#include "AddFiles.h"

#include "BatchContext.h"
#include "ErrorTrap.h"
#include "EventPump.h"
#include "FileList.h"
#include "FolderPicker.h"
#include "FolderScan.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "Settings.h"
#include "platform/FileSystem.h"
#include "platform/Prompts.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <optional>

namespace jopalite {

namespace {

constexpr long kSelectionTooLong = 20476;
constexpr int kHiddenArchive = kAttrHidden | kAttrArchive;  // 34

const QString kAddFilesTitle =
    QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files");
const QString kPsdFilter = QStringLiteral("Photoshop Files (*.psd)|*.psd|");
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");

// The attribute test of a listed file: true for exactly hidden + archive.
// Only a dot-file can have that value, so for other names it is enough to
// see that the attributes can still be read (the file may have gone since it
// was listed): one look-up instead of three.
bool IsHiddenArchive(const FolderAttributes& attributes, const QString& folder,
                     const QString& name) {
    auto gone = [&] {
        return StepFailure(kFileNotFound,
                           QStringLiteral("File not found: ") + JoinPath(folder, name));
    };
    if (!name.startsWith(QLatin1Char('.'))) {
        if (!attributes.exists(name)) {
            throw gone();
        }
        return false;
    }
    const std::optional<int> value = attributes.of(name);
    if (!value) {
        throw gone();
    }
    return *value == kHiddenArchive;
}

// The rows a folder list gives: every listed file of each folder in order,
// without "~" names and without hidden plain files. Each folder's rows are
// appended together and events run between folders.
template <typename Step>
void AppendFolderFiles(BatchContext& context, const QStringList& folders, const QString& pattern,
                       Step&& step) {
    for (const QString& listed : folders) {
        QString d = listed;
        step(120, [&] { d = WithoutTrailingSeparator(d); });
        std::vector<QString> names;
        std::optional<FolderStamp> stamp;
        step(122, [&] { names = ListFolderFiles(d, pattern, &stamp); });
        QStringList rows;
        const FolderAttributes attributes(d, stamp);
        for (const QString& n : names) {
            if (n.startsWith(QLatin1Char('~'))) {
                continue;
            }
            bool hidden = false;
            step(132, [&] { hidden = IsHiddenArchive(attributes, d, n); });
            if (!hidden) {
                rows.append(CollapseDoubleBackslashes(JoinPath(d, n)));
            }
        }
        step(132, [&] { context.list.AppendMany(rows); });
        step(134, [&] { context.pump.processEvents(); });
    }
}

// A file URL names a file of this computer when it has no host, or names
// this host ("localhost" or the machine's own name); other hosts are remote.
bool IsLocalFileUrl(const QUrl& url) {
    if (!url.isLocalFile()) {
        return false;
    }
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The local path a dropped URL names, or none. A name whose bytes are not
// valid in the file-name encoding cannot be written back as it was, so it
// is left out, as the folder scan leaves it out.
std::optional<QString> DroppedPath(const QUrl& url) {
    if (!IsLocalFileUrl(url)) {
        return std::nullopt;
    }
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString path = QFile::decodeName(bytes);
    if (bytes.isEmpty() || QFile::encodeName(path) != bytes) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

void PushButton1_Click(BatchContext& context) {
    Trap trap(QString::fromLatin1(tags::kPushButton1Click), context.prompts);
    trap.endOnNumber(kSelectionTooLong, [&] {
        context.prompts.message(
            QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the "
                           "\"Add All\" button."),
            context.appTitle, Prompts::Icon::None);
    });
    QStringList picked;
    trap.step(112, [&] { picked = context.prompts.openFiles(kAddFilesTitle, kPsdFilter); });
    if (trap.test(114, [&] { return picked.isEmpty(); })) {
        return;
    }
    if (trap.test(118, [&] { return picked.size() == 1; })) {
        trap.step(120, [&] { context.list.Append(picked.first()); });
        return;
    }
    for (const QString& path : std::as_const(picked)) {
        // The dialog answers full paths; the row is its folder and name joined again.
        QString row;
        trap.step(136, [&] {
            const QFileInfo info(path);
            row = JoinPath(info.path(), info.fileName());
        });
        trap.step(138, [&] { row = CollapseDoubleBackslashes(row); });
        trap.step(140, [&] { context.list.Append(row); });
    }
}

void PushButton3_Click(BatchContext& context) {
    Trap trap(QString::fromLatin1(tags::kPushButton3Click), context.prompts);
    QString extension;
    trap.step(100, [&] {
        extension = context.prompts.input(
            kExtensionPrompt, context.appTitle,
            context.settings.Read(QLatin1String(keys::kExtension), QStringLiteral("psd")));
        if (!extension.isEmpty()) {
            context.settings.Write(QLatin1String(keys::kExtension), extension);
        }
    });
    if (trap.test(102, [&] { return extension.isEmpty(); })) {
        return;
    }
    QString chosen;
    trap.step(104, [&] {
        chosen = BrowseFromRememberedFolder(context.prompts, context.settings,
                                            QLatin1String(keys::kLastFolder));
    });
    if (trap.test(106, [&] { return chosen.isEmpty(); })) {
        return;
    }
    QString remembered;
    trap.step(333, [&] { remembered = chosen; });
    trap.step(334, [&] { context.settings.Write(QLatin1String(keys::kLastFolder), remembered); });
    trap.step(112, [&] { context.pointer.setPointer(PointerState::BusyPointer); });
    QStringList folders;
    trap.step(114, [&] { folders = {JoinPath(chosen, QString())}; });
    trap.step(116, [&] { GetSubDirectories2016(folders, true, context.pump, context.prompts); });
    AppendFolderFiles(context, folders, QStringLiteral("*.") + extension,
                      [&](int line, auto&& body) { trap.step(line, body); });
    trap.step(136, [&] {
        context.list.ShowPending();
        context.pointer.setPointer(PointerState::DefaultPointer);
    });
}

bool ListView1_OLEDragOver(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (IsLocalFileUrl(url)) {
            return true;
        }
    }
    return false;
}

void ListView1_OLEDragDrop(BatchContext& context, const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const std::optional<QString> dropped = DroppedPath(url);
        if (!dropped) {
            continue;
        }
        const QString& p = *dropped;
        if (!FolderExists(p)) {
            context.list.Append(p);
            continue;
        }
        QStringList folders = {JoinPath(p, QString())};
        GetSubDirectories2016(folders, true, context.pump, context.prompts);
        // A folder that goes away while it is read costs only its own files.
        AppendFolderFiles(context, folders, QStringLiteral("*.*"), [](int, auto&& body) {
            try {
                body();
            } catch (const StepFailure&) {
            }
        });
    }
    context.list.ShowPending();
}

}  // namespace jopalite
