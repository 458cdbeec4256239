#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace inkslate::test {

// The versions a Markdown file of this repository went through, oldest first, replayed from a
// chain of line diffs in tests/sync/merge/data (written by make_histories.py there, which
// describes the format): each version is the one before with some lines replaced.
struct VersionHistory {
    // Every version in the file, or none where it cannot be read or does not replay.
    static std::vector<std::string> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::vector<std::string> versions;
        std::vector<std::string> before;  // lines, each with its line end
        std::vector<std::string> now;
        std::size_t copied = 0;
        bool started = false;
        auto finish = [&] {
            if (!started) return true;
            if (copied > before.size()) return false;
            now.insert(now.end(), before.begin() + static_cast<std::ptrdiff_t>(copied), before.end());
            std::string text;
            for (const std::string& line : now) text += line;
            versions.push_back(std::move(text));
            before = std::move(now);
            now.clear();
            copied = 0;
            return true;
        };
        for (std::string record; std::getline(in, record);) {
            if (record == "=") {
                if (!finish()) return {};
                started = true;
            } else if (record.starts_with("@ ")) {
                std::istringstream numbers(record.substr(2));
                std::size_t from = 0;
                std::size_t removed = 0;
                if (!(numbers >> from >> removed) || from < copied || from + removed > before.size()) return {};
                now.insert(now.end(), before.begin() + static_cast<std::ptrdiff_t>(copied), before.begin() + static_cast<std::ptrdiff_t>(from));
                copied = from + removed;
            } else if (record.starts_with("+")) {
                now.push_back(record.substr(1) + "\n");
            } else if (record == "\\" && !now.empty()) {
                now.back().pop_back();
            } else {
                return {};
            }
        }
        if (!finish()) return {};
        return versions;
    }
};

}  // namespace inkslate::test
