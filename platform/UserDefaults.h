#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Log.h"

namespace inkslate {

// The user's settings as one JSON object in a file ("defaults.json" in the application's
// configuration folder). Every change is written to disk at once, whole and atomically. A
// missing file reads as no settings; an unreadable or malformed one is logged and read as no
// settings (and replaced by the next change). Main thread only.
class UserDefaults {
public:
    // Reads the file now.
    explicit UserDefaults(std::filesystem::path file);

    // "$XDG_CONFIG_HOME/Inkslate/defaults.json", with XDG_CONFIG_HOME defaulting to
    // "~/.config" (and ignored unless absolute).
    static std::filesystem::path standardFile();

    const std::filesystem::path& file() const { return file_; }

    // The value under key, or null when there is none.
    nlohmann::json value(const std::string& key) const;
    // A Boolean value; false when absent or not a Boolean.
    bool boolValue(const std::string& key) const;
    // A text value; none when absent or not text.
    std::optional<std::string> stringValue(const std::string& key) const;

    // Stores the value (a null value removes the key) and writes the file.
    Result<void> set(const std::string& key, nlohmann::json value);
    Result<void> remove(const std::string& key);

private:
    Result<void> save() const;

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    Log log_{"org.corvendal.inkslate", "UserDefaults"};
};

}  // namespace inkslate
