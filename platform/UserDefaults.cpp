/*
 * Loads a JSON object into memory once, answers lookups from that copy and writes the whole object
 * back after each change. Lookups never touch the disk, so edits made to the file by others after
 * loading are not seen, and the next change overwrites them.
 */
#include "platform/UserDefaults.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"

namespace inkslate {

namespace {

// Settings are a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t maxFileBytes = 4u << 20;

// An unset, empty or relative variable gives an empty path, which callers take as absent.
std::filesystem::path absoluteEnvPath(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw || !*raw) return {};
    std::filesystem::path path(raw);
    return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code error;
    auto status = std::filesystem::status(file_, error);
    if (error || !std::filesystem::exists(status)) return;
    // When file_size fails it returns the largest uintmax_t, so a file whose size cannot be read
    // is refused here as well.
    if (!std::filesystem::is_regular_file(status) || std::filesystem::file_size(file_, error) > maxFileBytes) {
        log_.error("Ignoring settings file " + file_.string() + ": not a regular file of settings");
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The false turns off exceptions: malformed text yields a discarded value, tested next.
    auto parsed = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        log_.error("Ignoring settings file " + file_.string() + ": not a JSON object");
        return;
    }
    values_ = std::move(parsed);
}

std::filesystem::path UserDefaults::standardFile() {
    auto config = absoluteEnvPath("XDG_CONFIG_HOME");
    if (config.empty()) {
        auto home = absoluteEnvPath("HOME");
        config = (home.empty() ? std::filesystem::path("/tmp") : home) / ".config";
    }
    return config / "Inkslate" / "defaults.json";
}

nlohmann::json UserDefaults::value(const std::string& key) const {
    auto found = values_.find(key);
    return found == values_.end() ? nlohmann::json() : *found;
}

bool UserDefaults::boolValue(const std::string& key) const {
    auto found = values_.find(key);
    return found != values_.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Result<void> UserDefaults::set(const std::string& key, nlohmann::json value) {
    // Null is never stored, so a null from value() means that the key is absent.
    if (value.is_null())
        values_.erase(key);
    else
        values_[key] = std::move(value);
    // The change stays in memory even when saving fails; a later successful save writes it too.
    return save();
}

Result<void> UserDefaults::remove(const std::string& key) { return set(key, nullptr); }

Result<void> UserDefaults::save() const {
    std::error_code error;
    // The error is not looked at, since a folder that could not be made shows up as a failed
    // write.
    std::filesystem::create_directories(file_.parent_path(), error);
    // With the replace handler, ill-formed UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    auto written = AtomicFile::write(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (!written) log_.error("Could not save settings: " + written.error().describe());
    return written;
}

}  // namespace inkslate
