// The per-user settings store: named text values, read with a default at the
// moment they are needed and written at once, one key at a time.
#pragma once

#include <QString>
#include <optional>

namespace jopalite {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored text, or the default when the key was never written.
    QString Read(const QString& key, const QString& defaultText) const;
    QString Read(const QString& key, int defaultNumber) const;
    QString Read(const QString& key, bool defaultValue) const;
    // Creates or replaces the value at once.
    void Write(const QString& key, const QString& text) { store(key, text); }

protected:
    virtual std::optional<QString> lookup(const QString& key) const = 0;
    virtual void store(const QString& key, const QString& text) = 0;
};

}  // namespace jopalite
