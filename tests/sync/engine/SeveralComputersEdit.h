#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace inkslate::test {

// Several computers edit one note from the same start: each one's text (the first computer's
// first), and the ends a user accepts.
struct SeveralComputersEdit {
    const char* what;
    const char* start;
    std::vector<std::string> edits;
    std::vector<std::string> ends;
};

inline void PrintTo(const SeveralComputersEdit& edit, std::ostream* out) { *out << edit.what; }

// Lines added at one place in any order: before, then the lines in each of their orders, then after.
inline std::vector<std::string> inEveryOrder(const std::string& before, std::vector<std::string> lines,
                                             const std::string& after) {
    std::ranges::sort(lines);
    std::vector<std::string> ends;
    do {
        std::string end = before;
        for (const std::string& line : lines) end += line;
        ends.push_back(end + after);
    } while (std::ranges::next_permutation(lines).found);
    return ends;
}

}  // namespace inkslate::test
