#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace inkslate {

// Finds one needle in many texts. Folded note text is made of a few dozen letters, so a
// needle's first unit is everywhere and a plain find stops at nearly every one of them; this
// looks for its first two units and its last at once, sixteen positions at a time for byte text.
// Answers the same positions as std::basic_string_view::find.
template <typename Char>
class SubstringFinder {
public:
    SubstringFinder() = default;
    explicit SubstringFinder(std::basic_string_view<Char> needle) : needle_(needle) {}

    const std::basic_string<Char>& needle() const { return needle_; }
    // The first occurrence at or after from, or npos.
    std::size_t find(std::basic_string_view<Char> text, std::size_t from = 0) const;
    // The number of occurrences that do not overlap, taken from the left.
    int count(std::basic_string_view<Char> text) const {
        if (needle_.empty()) return 0;
        int count = 0;
        for (std::size_t at = find(text); at != text.npos; at = find(text, at + needle_.size())) ++count;
        return count;
    }

private:
    std::basic_string<Char> needle_;
};

template <>
std::size_t SubstringFinder<char>::find(std::string_view text, std::size_t from) const;
template <>
std::size_t SubstringFinder<char16_t>::find(std::u16string_view text, std::size_t from) const;

}  // namespace inkslate
