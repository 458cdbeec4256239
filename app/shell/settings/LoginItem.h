#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace inkslate {

// Launch at login as an XDG autostart entry ("$XDG_CONFIG_HOME/autostart/inkslate.desktop")
// that starts this executable with "--login-item". It counts as enabled when the file exists,
// starts this executable and is not hidden.
class LoginItem {
public:
    static constexpr const char* option = "--login-item";

    LoginItem(std::filesystem::path desktopFile, std::filesystem::path executable);
    // The user's autostart entry for the running executable.
    static LoginItem standard();

    const std::filesystem::path& desktopFile() const { return desktopFile_; }
    bool isEnabled() const;
    // Writes the entry (atomically); the error names the file and the system's reason.
    Result<void> enable() const;
    // Removes the entry; removing a missing one succeeds.
    Result<void> disable() const;

    // One argument of an Exec line: quoted when it holds a reserved character, with the
    // quoting and the desktop file's own escaping applied, and "%" doubled.
    static std::string quoteExecArgument(const std::string& argument);
    // The arguments of an Exec line (undoing quoteExecArgument); empty when malformed.
    static std::vector<std::string> parseExec(const std::string& value);

private:
    std::filesystem::path desktopFile_;
    std::filesystem::path executable_;
};

}  // namespace inkslate
