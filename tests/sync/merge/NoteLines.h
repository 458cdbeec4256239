#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace inkslate::test {

// A note's text as lines without their line ends, and back (every line ended).
struct NoteLines {
    static std::vector<std::string> of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static std::string textOf(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

}  // namespace inkslate::test
