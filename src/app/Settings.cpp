#include "Settings.h"

#include "Failure.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace jopalite {

namespace {

const QString kSection = QStringLiteral("Jopalite");

[[noreturn]] void TypeMismatch() {
    throw StepFailure(kTypeMismatch, QStringLiteral("Type mismatch"));
}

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
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

QString SettingsStore::Read(const QString& key, const QString& defaultText) const {
    return lookup(key).value_or(defaultText);
}

QString SettingsStore::Read(const QString& key, int defaultNumber) const {
    return Read(key, QString::number(defaultNumber));
}

QString SettingsStore::Read(const QString& key, bool defaultValue) const {
    return Read(key, defaultValue ? QStringLiteral("True") : QStringLiteral("False"));
}

IniSettingsStore::IniSettingsStore()
    : settings_(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Veldmark"),
                QStringLiteral("Jopalite")) {}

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
    if (settings_.status() != QSettings::NoError) {
        throw StepFailure(kPathFileAccessError,
                          QStringLiteral("Path/File access error: ") + settings_.fileName());
    }
}

bool ToBoolean(const QString& text) {
    if (const auto word = BooleanWord(text)) {
        return *word;
    }
    if (const auto number = Number(text)) {
        return *number != 0.0;
    }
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
    const double rounded = std::nearbyint(*number);  // the default mode rounds half to even
    if (rounded < static_cast<double>(std::numeric_limits<qint32>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<qint32>::max())) {
        throw StepFailure(kOverflow, QStringLiteral("Overflow"));
    }
    return static_cast<qint32>(rounded);
}

}  // namespace jopalite
