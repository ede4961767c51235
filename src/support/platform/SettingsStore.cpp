/*
 * Turns each typed default into text, and returns it only when lookup finds no stored value for
 * the key.
 */
#include "platform/SettingsStore.h"

namespace jopalite {

QString SettingsStore::Read(const QString& key, const QString& defaultText) const {
    return lookup(key).value_or(defaultText);
}

QString SettingsStore::Read(const QString& key, int defaultNumber) const {
    return Read(key, QString::number(defaultNumber));
}

QString SettingsStore::Read(const QString& key, bool defaultValue) const {
    // A bool default becomes the text "True" or "False", so callers compare the returned text.
    return Read(key, defaultValue ? QStringLiteral("True") : QStringLiteral("False"));
}

}  // namespace jopalite
