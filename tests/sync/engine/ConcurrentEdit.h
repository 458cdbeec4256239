#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace inkslate::test {

// Two computers edit one note from the same start: each one's text, and the ends a user accepts.
struct ConcurrentEdit {
    const char* what;
    const char* start;
    const char* one;
    const char* other;
    std::vector<std::string> ends;
};

inline void PrintTo(const ConcurrentEdit& edit, std::ostream* out) { *out << edit.what; }

}  // namespace inkslate::test
