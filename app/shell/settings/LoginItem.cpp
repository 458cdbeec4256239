/*
 * Makes the application start at login by means of a desktop file in the user's autostart folder.
 * The file itself is the only state: enable writes it, disable removes it, and isEnabled reads it
 * back. An entry counts only if its command is this very executable, so one left by a copy at
 * another path reads as off. quoteExecArgument and parseExec undo each other and must be changed
 * together.
 */
#include "app/shell/settings/LoginItem.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QCoreApplication>

#include "platform/AtomicFile.h"

namespace inkslate {

namespace {

// An argument with one of these characters has to be quoted on an Exec line. The percent sign is
// not among them, as it is doubled instead, with or without quotes.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::uintmax_t maxEntryBytes = 64 * 1024;

// The escapes of a desktop file's string values.
std::string escapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses escapeValue and also reads \s as a space. An unknown escape gives the character after
// the backslash, and a lone backslash at the end is kept.
std::string unescapeValue(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        default: out += next;
        }
    }
    return out;
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path desktopFile, std::filesystem::path executable)
    : desktopFile_(std::move(desktopFile)), executable_(std::move(executable)) {}

LoginItem LoginItem::standard() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is ignored; without HOME the entry goes below /tmp/.config.
    if (config && std::filesystem::path(config).is_absolute())
        base = config;
    else
        base = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".config";
    // applicationFilePath needs the application object, so standard must be called after that
    // exists.
    return LoginItem(base / "autostart" / "inkslate.desktop",
                     QCoreApplication::applicationFilePath().toStdString());
}

// Applies three layers in a fixed order: quotes, doubled percent signs, then the escapes of the
// file format, which a reader removes first. The path /opt/a $b becomes "/opt/a \$b" in quotes and
// is written as "/opt/a \\$b".
std::string LoginItem::quoteExecArgument(const std::string& argument) {
    std::string quoted;
    if (argument.empty() || argument.find_first_of(reserved) != std::string::npos) {
        quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += "\"";
    } else {
        quoted = argument;
    }
    std::string percent;
    for (char c : quoted) percent += c == '%' ? std::string("%%") : std::string(1, c);
    return escapeValue(percent);
}

std::vector<std::string> LoginItem::parseExec(const std::string& value) {
    std::string line = unescapeValue(value);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the argument.
            if (c == '\\' && i + 1 < line.size()) {
                current += line[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            // Setting inArgument here makes an empty pair of quotes count as an empty argument.
            quoted = inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote voids the whole line, which isEnabled then treats as off.
    if (quoted) return {};
    if (inArgument) arguments.push_back(current);
    // Every percent sign was doubled.
    for (auto& argument : arguments) {
        std::string single;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            single += argument[i];
            // Skips the second sign of a pair: 50%% becomes 50%, and a single sign, as in %u,
            // stays.
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
        }
        argument = single;
    }
    return arguments;
}

bool LoginItem::isEnabled() const {
    std::error_code error;
    // A missing file is simply off. If the size cannot be read, file_size returns the largest
    // possible value, which is over the limit and gives false too.
    if (!std::filesystem::is_regular_file(desktopFile_, error) ||
        std::filesystem::file_size(desktopFile_, error) > maxEntryBytes)
        return false;
    std::ifstream in(desktopFile_);
    std::string line, exec;
    bool inEntry = false, hidden = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // Other groups of a desktop file may have Exec lines of their own, which must not
            // count.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        if (line.starts_with("Exec=")) exec = line.substr(5);
        if (line == "Hidden=true") hidden = true;
    }
    auto arguments = parseExec(exec);
    // Only the program path is compared, not the option after it.
    return !hidden && !arguments.empty() && std::filesystem::path(arguments[0]) == executable_;
}

Result<void> LoginItem::enable() const {
    std::error_code error;
    // A folder that already exists is not an error.
    std::filesystem::create_directories(desktopFile_.parent_path(), error);
    if (error) return failure(Error::fromSystem("Could not create " + desktopFile_.parent_path().string(), error));
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Inkslate\n"
                        "Comment=Markdown notes\n"
                        "Exec=" + quoteExecArgument(executable_.string()) + " " + option + "\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    return AtomicFile::write(desktopFile_, entry);
}

Result<void> LoginItem::disable() const {
    std::error_code error;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    std::filesystem::remove(desktopFile_, error);
    if (error) return failure(Error::fromSystem("Could not remove " + desktopFile_.string(), error));
    return {};
}

}  // namespace inkslate
