// The per-user settings store: named text values in one section, read with a
// default at the moment they are needed and written at once.
#pragma once

#include <QSettings>
#include <QString>
#include <optional>

namespace jopalite {

namespace keys {
inline constexpr char kOutputFolder[] = "Output Folder";
inline constexpr char kOption1[] = "Option1";
inline constexpr char kOption2[] = "Option2";
inline constexpr char kSlider1[] = "Slider1";
inline constexpr char kExtension[] = "Extension";
inline constexpr char kLastFolder[] = "LastFolder";
inline constexpr char kLastFolderDot[] = "LastFolderDot";
inline constexpr char kSnapshot[] = "Snapshot";
}  // namespace keys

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

// The store as an INI file of the user's ("Veldmark/Jopalite.ini" in the
// configuration folder), all keys in the group "Jopalite".
class IniSettingsStore : public SettingsStore {
public:
    IniSettingsStore();
    // A store in the given file; tests use one in a temporary folder.
    explicit IniSettingsStore(const QString& filePath);

protected:
    std::optional<QString> lookup(const QString& key) const override;
    void store(const QString& key, const QString& text) override;

private:
    mutable QSettings settings_;
};

// Reads a stored text as a Boolean: the words True and False in any letter
// case, or a number (zero is false). Anything else raises a type mismatch.
bool ToBoolean(const QString& text);

// Reads a stored text as a 32-bit integer: a number, rounded half to even,
// or a Boolean word (True is -1). Type mismatch or overflow otherwise.
qint32 ToInteger32(const QString& text);

}  // namespace jopalite
