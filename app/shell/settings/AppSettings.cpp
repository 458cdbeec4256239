/*
 * Holds the settings in memory, read once from the user defaults, and writes each one back as it
 * is set. A setter updates its member, then the defaults, then emits, so a listener finds both
 * already changed. The data directory is different: it has no member or setter here and is looked
 * up at each call.
 */
#include "app/shell/settings/AppSettings.h"

#include <cstdlib>

#include "platform/UserDefaults.h"

#ifndef INKSLATE_VERSION
#define INKSLATE_VERSION ""
#endif

namespace inkslate {

AppSettings::AppSettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      alwaysOnTop_(defaults.boolValue(alwaysOnTopKey)),
      lastSeenVersion_(defaults.stringValue(lastSeenVersionKey)) {
    if (auto raw = defaults.stringValue(paletteKey))
        palette_ = palettes::fromRawValue(*raw).value_or(Palette::yellow);
}

void AppSettings::setAlwaysOnTop(bool value) {
    bool changed = value != alwaysOnTop_;
    alwaysOnTop_ = value;
    (void)defaults_.set(alwaysOnTopKey, value);
    if (changed) emit alwaysOnTopChanged(value);
}

void AppSettings::setLastSeenVersion(std::optional<std::string> value) {
    // Compared first, because the move below takes the content out of value.
    bool changed = value != lastSeenVersion_;
    lastSeenVersion_ = std::move(value);
    if (lastSeenVersion_)
        (void)defaults_.set(lastSeenVersionKey, *lastSeenVersion_);
    else
        (void)defaults_.remove(lastSeenVersionKey);
    if (changed) emit lastSeenVersionChanged();
}

void AppSettings::setPalette(Palette value) {
    bool changed = value != palette_;
    palette_ = value;
    (void)defaults_.set(paletteKey, palettes::rawValue(value));
    if (changed) emit paletteChanged(value);
}

std::filesystem::path AppSettings::dataDirectory() const {
    auto raw = defaults_.stringValue(dataDirectoryKey);
    if (!raw || raw->empty()) return defaultDataDirectory();
    std::filesystem::path path(*raw);
    if (!path.is_absolute()) {
        log_.error("Ignoring the data directory \"" + *raw + "\": not an absolute path");
        return defaultDataDirectory();
    }
    return path;
}

std::filesystem::path AppSettings::defaultDataDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    if (data && std::filesystem::path(data).is_absolute()) return std::filesystem::path(data) / "Inkslate";
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the result is /tmp/.local/share/Inkslate, so the path is absolute
    // in that case too.
    std::filesystem::path base = home && *home ? std::filesystem::path(home) : std::filesystem::path("/tmp");
    return base / ".local" / "share" / "Inkslate";
}

std::string AppSettings::currentVersion() { return versionOrDefault(INKSLATE_VERSION); }

std::string AppSettings::versionOrDefault(const char* builtVersion) {
    return builtVersion && *builtVersion ? std::string(builtVersion) : std::string("0.0.0");
}

}  // namespace inkslate
