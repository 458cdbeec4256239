#pragma once

#include <cstddef>

namespace inkslate {

// A range of a text in UTF-16 code units: (location, length).
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    bool contains(std::size_t index) const { return index >= location && index < end(); }
    bool operator==(const TextRange&) const = default;
};

}  // namespace inkslate
