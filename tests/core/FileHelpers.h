/*
 * Reads, writes and lists files for tests, passing bytes through unchanged.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace inkslate::testing {

// A file that can't be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so a test can read
    // the file straight afterwards.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Names of the entries of a folder (empty when it does not exist).
inline std::set<std::string> entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code code;
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

}  // namespace inkslate::testing
