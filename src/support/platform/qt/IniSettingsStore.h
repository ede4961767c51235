// The settings store as an INI file of the user's, through QSettings.
#pragma once

#include "platform/SettingsStore.h"

#include <QSettings>

namespace jopalite {

// "Veldmark/Jopalite.ini" in the user's configuration folder, every key in
// the group "Jopalite".
class IniSettingsStore : public SettingsStore {
public:
    // The folder the user's own settings file lies in.
    static QString DefaultFolder();
    IniSettingsStore();
    // A store in the given file; tests use one in a temporary folder.
    explicit IniSettingsStore(const QString& filePath);

protected:
    std::optional<QString> lookup(const QString& key) const override;
    void store(const QString& key, const QString& text) override;

private:
    mutable QSettings settings_;
};

}  // namespace jopalite
