/*
 * Implements the path helpers with "/" as the only separator: joining, trimming and splitting
 * names, existence tests over the file-system layer, and collapsing doubled separators. Only
 * GetDesktopFolder raises, and DeleteFileForced runs the event pump before removing, so a window
 * closed meanwhile ends the program first.
 */
#include "Paths.h"

#include "EventPump.h"
#include "Failure.h"
#include "platform/FileSystem.h"

#include <QStandardPaths>

namespace jopalite {

namespace {

const QChar kSeparator = QLatin1Char('/');

QString CollapsePairs(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        // Example: "a///b" copies "a/", skips the second slash and copies the third, giving
        // "a//b"; one pass halves each pair only.
        if (text[i] == kSeparator && i + 1 < text.size() && text[i + 1] == kSeparator) {
            ++i;  // the pair becomes one; the pass goes on after it
        }
    }
    return result;
}

}  // namespace

QString GetDesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty()) {
        throw StepFailure(kInvalidProcedureCall,
                          QStringLiteral("Invalid procedure call or argument"));
    }
    return desktop.endsWith(kSeparator) ? desktop : desktop + kSeparator;
}

bool FileExists(const QString& path) {
    return PathExists(path);
}

QString RemoveExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // dot >= 1 keeps ".profile" whole, "a.b.jpg" becomes "a.b", and a name with no dot (-1) is
    // returned unchanged.
    return dot >= 1 ? fileName.left(dot) : fileName;
}

QString GetFileName(const QString& path) {
    // With no "/", lastIndexOf gives -1, so the whole path is returned.
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

bool FolderExists(const QString& path) {
    const auto attributes = GetAttr(path);
    return attributes && (*attributes & kAttrDirectory) != 0;
}

void DeleteFileForced(const QString& path, EventPump& pump) {
    pump.processEvents();
    RemoveFileForced(path);
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(kSeparator) ? folder + name : folder + kSeparator + name;
}

QString WithoutTrailingSeparator(const QString& folder) {
    return folder.size() > 1 && folder.endsWith(kSeparator) ? folder.chopped(1) : folder;
}

bool IsRootFolder(const QString& folder) {
    return folder == QLatin1String("/");
}

QString CollapseDoubleBackslashes(const QString& path) {
    if (!path.startsWith(QStringLiteral("//"))) {
        return CollapsePairs(path);
    }
    // k skips every leading separator: "////srv//x" gives k = 4, then "//" + "srv/x".
    qsizetype k = 2;
    while (k < path.size() && path[k] == kSeparator) {
        ++k;
    }
    return QStringLiteral("//") + CollapsePairs(QStringView(path).mid(k));
}

}  // namespace jopalite
