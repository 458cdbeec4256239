#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QObject>

#include "app/theme/Palette.h"
#include "platform/Log.h"

namespace inkslate {

class UserDefaults;

// The user's application settings, each mirrored into the user defaults the moment it is set.
// Every assignment writes the defaults; only a real change emits the property's signal.
// Main thread only.
class AppSettings : public QObject {
    Q_OBJECT
public:
    static constexpr const char* alwaysOnTopKey = "isAlwaysOnTop";
    static constexpr const char* lastSeenVersionKey = "lastSeenVersion";
    static constexpr const char* paletteKey = "palette";
    static constexpr const char* dataDirectoryKey = "InkslateDataDirectory";

    // Reads the settings; writes nothing back. defaults must outlive the settings.
    explicit AppSettings(UserDefaults& defaults, QObject* parent = nullptr);

    UserDefaults& defaults() const { return defaults_; }

    bool isAlwaysOnTop() const { return alwaysOnTop_; }
    void setAlwaysOnTop(bool value);
    const std::optional<std::string>& lastSeenVersion() const { return lastSeenVersion_; }
    // None removes the key.
    void setLastSeenVersion(std::optional<std::string> value);
    Palette palette() const { return palette_; }
    void setPalette(Palette value);

    // "InkslateDataDirectory" when it holds an absolute path; otherwise (absent, empty, not
    // text, relative or "~/…", which would name another folder per working directory) the
    // folder "Inkslate" in the user's data folder. Read anew each time; creates nothing.
    std::filesystem::path dataDirectory() const;
    // "$XDG_DATA_HOME/Inkslate", XDG_DATA_HOME defaulting to "~/.local/share".
    static std::filesystem::path defaultDataDirectory();

    // The version this build carries, "0.0.0" when the build names none.
    static std::string currentVersion();
    // builtVersion, or "0.0.0" when it is null or empty.
    static std::string versionOrDefault(const char* builtVersion);

signals:
    void alwaysOnTopChanged(bool value);
    void lastSeenVersionChanged();
    void paletteChanged(inkslate::Palette value);

private:
    UserDefaults& defaults_;
    bool alwaysOnTop_ = false;
    std::optional<std::string> lastSeenVersion_;
    Palette palette_ = Palette::yellow;
    Log log_{"org.corvendal.inkslate", "AppSettings"};
};

}  // namespace inkslate
