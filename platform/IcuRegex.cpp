#include "platform/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <mutex>
#include <vector>

namespace inkslate {

struct IcuRegex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Matchers are costly to make and cannot be shared between searches that run at the same
    // time, so each search borrows one from this pool and returns it.
    mutable std::mutex mutex;
    mutable std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

namespace {

// A search over text without copying it, with a matcher borrowed from the pattern's pool.
struct Search {
    const IcuRegex::Compiled& compiled;
    UText utext = UTEXT_INITIALIZER;
    std::unique_ptr<icu::RegexMatcher> matcher;

    Search(const IcuRegex::Compiled& compiled, std::u16string_view text) : compiled(compiled) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
        {
            std::lock_guard lock(compiled.mutex);
            if (!compiled.idle.empty()) {
                matcher = std::move(compiled.idle.back());
                compiled.idle.pop_back();
            }
        }
        if (!matcher) matcher.reset(compiled.pattern->matcher(status));
        matcher->reset(&utext);
    }
    // The matcher keeps a shallow clone of utext that it never reads again before the next
    // search resets it, so it can go back to the pool as it is.
    ~Search() {
        {
            std::lock_guard lock(compiled.mutex);
            compiled.idle.push_back(std::move(matcher));
        }
        utext_close(&utext);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    RegexMatch current() const {
        UErrorCode status = U_ZERO_ERROR;
        RegexMatch match;
        auto start = static_cast<std::size_t>(matcher->start64(status));
        match.range = {start, static_cast<std::size_t>(matcher->end64(status)) - start};
        for (int32_t g = 1; g <= matcher->groupCount(); ++g) {
            int64_t s = matcher->start64(g, status);
            if (s < 0) {
                match.groups.push_back(std::nullopt);
            } else {
                int64_t e = matcher->end64(g, status);
                match.groups.push_back(TextRange{static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)});
            }
        }
        return match;
    }
};

}  // namespace

Result<IcuRegex> IcuRegex::compile(std::string_view pattern, int options) {
    uint32_t flags = 0;
    if (options & static_cast<int>(Option::CaseInsensitive)) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & static_cast<int>(Option::DotAll)) flags |= UREGEX_DOTALL;
    if (options & static_cast<int>(Option::Multiline)) flags |= UREGEX_MULTILINE;
    if (options & static_cast<int>(Option::UnixLines)) flags |= UREGEX_UNIX_LINES;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        flags, parseError, status));
    if (U_FAILURE(status)) return failure(Error::because(u_errorName(status)));
    return IcuRegex(std::move(compiled));
}

std::optional<RegexMatch> IcuRegex::firstMatch(std::u16string_view text, std::size_t from) const {
    if (from > text.size()) return std::nullopt;
    Search search(*compiled_, text);
    UErrorCode status = U_ZERO_ERROR;
    if (!search.matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) return std::nullopt;
    return search.current();
}

bool IcuRegex::matchesWhole(std::u16string_view text) const {
    Search search(*compiled_, text);
    UErrorCode status = U_ZERO_ERROR;
    return search.matcher->matches(status) && U_SUCCESS(status);
}

std::vector<RegexMatch> IcuRegex::allMatches(std::u16string_view text) const {
    std::vector<RegexMatch> matches;
    Search search(*compiled_, text);
    while (search.matcher->find()) matches.push_back(search.current());
    return matches;
}

}  // namespace inkslate
