#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/TextRange.h"

namespace inkslate {

// One match of a regular expression: the whole match and each capture group (std::nullopt
// for a group that did not take part).
struct RegexMatch {
    TextRange range;
    std::vector<std::optional<TextRange>> groups;  // groups[0] is group 1
};

// A compiled ICU regular expression over UTF-16 text, with ICU's semantics: Unicode-aware \d
// and \w, a dot that matches no line terminator (U+2028 included), ^ and $ at the bounds of the
// searched text unless the pattern sets (?m). Immutable once compiled; safe to share.
class IcuRegex {
public:
    // UnixLines makes U+000A the only line terminator for ".", "^" and "$" (ICU's
    // UREGEX_UNIX_LINES), so a dot matches U+2028 and other line terminators.
    enum class Option { None = 0, CaseInsensitive = 1, DotAll = 2, Multiline = 4, UnixLines = 8 };

    // Compiles pattern (UTF-8); an invalid pattern fails with the ICU error name as message.
    static Result<IcuRegex> compile(std::string_view pattern, int options = 0);

    // The first match starting at or after from, or none.
    std::optional<RegexMatch> firstMatch(std::u16string_view text, std::size_t from = 0) const;
    // Whether the whole of text matches.
    bool matchesWhole(std::u16string_view text) const;
    // Every non-overlapping match, in order.
    std::vector<RegexMatch> allMatches(std::u16string_view text) const;

    struct Compiled;  // the compiled pattern; opaque outside IcuRegex.cpp

private:
    explicit IcuRegex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace inkslate
