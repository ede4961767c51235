/*
 * Keeps the program's settings as text values in a per-user INI file through QSettings, with every
 * key placed under the one group in kSection. The default constructor and DefaultFolder take the
 * file name from the same UserSettingsFile call, so the folder reported is the one the store
 * writes into. lookup reads a value back as a single text. store writes the value, syncs it to
 * disk at once, and throws StepFailure when the file cannot be written.
 */
#include "platform/qt/IniSettingsStore.h"

#include "Failure.h"

#include <QFileInfo>
#include <QStringList>

namespace jopalite {

namespace {

const QString kSection = QStringLiteral("Jopalite");

}  // namespace

namespace {

QString UserSettingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Veldmark"),
                     QStringLiteral("Jopalite"))
        .fileName();
}

}  // namespace

IniSettingsStore::IniSettingsStore() : settings_(UserSettingsFile(), QSettings::IniFormat) {}

QString IniSettingsStore::DefaultFolder() {
    return QFileInfo(UserSettingsFile()).absolutePath();
}

IniSettingsStore::IniSettingsStore(const QString& filePath)
    : settings_(filePath, QSettings::IniFormat) {}

std::optional<QString> IniSettingsStore::lookup(const QString& key) const {
    const QString path = kSection + QLatin1Char('/') + key;
    if (!settings_.contains(path)) {
        return std::nullopt;
    }
    const QVariant value = settings_.value(path);
    // A hand-edited value with a bare comma comes back as a list; it is still one text.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

void IniSettingsStore::store(const QString& key, const QString& text) {
    settings_.setValue(kSection + QLatin1Char('/') + key, text);
    settings_.sync();
    // sync has just run, so a write that failed shows up here and not at some later save.
    if (settings_.status() != QSettings::NoError) {
        throw StepFailure(kPathFileAccessError,
                          QStringLiteral("Path/File access error: ") + settings_.fileName());
    }
}

}  // namespace jopalite
