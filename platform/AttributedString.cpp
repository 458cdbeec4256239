/*
 * Keeps a text and its attributes as runs that store only a start; a run ends where the next
 * begins, or at the end of the text. Edits to existing characters follow one path: split runs at
 * both ends of the range, change the runs between, then merge equal neighbours at the seams.
 * Lookups find their run by binary search and enumerations walk on from there. Everything relies
 * on runs_ being sorted, starting at 0, and being empty exactly when the text is.
 */
#include "platform/AttributedString.h"

#include <algorithm>

#include "platform/Check.h"

namespace inkslate {

namespace {

// Whether range lies inside a text of size units, without letting location + length wrap.
bool within(TextRange range, std::size_t size) {
    // With size 5, location 2 and the largest possible length, location + length would wrap to 1
    // and pass; comparing length with 5 - 2 = 3 rejects it.
    return range.location <= size && range.length <= size - range.location;
}

}  // namespace

AttributedString::AttributedString(std::u16string text, Attributes attributes)
    : text_(std::move(text)) {
    // An empty text gets no run, so attributes given with it are dropped.
    if (!text_.empty()) runs_.push_back({0, std::move(attributes)});
}

// Finds the first run starting after position and steps back one. Needs at least one run; since
// the first starts at 0, the step back cannot go below index 0. With starts 0, 4, 8, position 4
// gives run 1 and position 3 gives run 0.
std::size_t AttributedString::runIndex(std::size_t position) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), position,
                               [](std::size_t p, const Run& run) { return p < run.start; });
    return static_cast<std::size_t>(it - runs_.begin()) - 1;
}

// Makes position the start of a run and answers that run's index (runs_.size() at the end).
std::size_t AttributedString::splitAt(std::size_t position) {
    // No run starts at the end of the text, so the count of runs serves as the exclusive upper
    // bound callers loop or erase up to.
    if (position >= text_.size()) return runs_.size();
    std::size_t index = runIndex(position);
    if (runs_[index].start == position) return index;
    // Both halves carry equal attributes for now, which breaks the coalesced rule until the caller
    // runs coalesce.
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                 Run{position, runs_[index].attributes});
    return index + 1;
}

// Merges equal neighbours among runs first-1 .. last (inclusive, clamped).
void AttributedString::coalesce(std::size_t first, std::size_t last) {
    if (runs_.empty()) return;
    // Starts one run early so that the run before the edit can merge with the first edited one.
    std::size_t begin = first == 0 ? 0 : first - 1;
    std::size_t end = std::min(last + 1, runs_.size());
    std::size_t write = begin;
    for (std::size_t read = begin + 1; read < end; ++read) {
        // Dropping the later run is enough to merge: the kept run has the earlier start and now
        // reaches to the next kept one. Runs A A B B shrink to A B, with B keeping the start of
        // its first run.
        if (runs_[read].attributes == runs_[write].attributes) continue;
        ++write;
        if (write != read) runs_[write] = std::move(runs_[read]);
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(write) + 1,
                runs_.begin() + static_cast<std::ptrdiff_t>(end));
}

const Attributes& AttributedString::attributes(std::size_t index, TextRange* effectiveRange) const {
    INKSLATE_CHECK(index < text_.size(), "attribute index beyond the end of the text");
    std::size_t run = runIndex(index);
    if (effectiveRange) {
        // Because neighbours never have equal attributes, the bounds of this single run are
        // already the longest range.
        std::size_t end = run + 1 < runs_.size() ? runs_[run + 1].start : text_.size();
        *effectiveRange = {runs_[run].start, end - runs_[run].start};
    }
    return runs_[run].attributes;
}

const AttributeValue* AttributedString::attribute(std::string_view key, std::size_t index,
                                                  TextRange* effectiveRange) const {
    INKSLATE_CHECK(index < text_.size(), "attribute index beyond the end of the text");
    std::size_t run = runIndex(index);
    auto valueOf = [&](std::size_t r) -> const AttributeValue* {
        auto found = runs_[r].attributes.find(key);
        return found == runs_[r].attributes.end() ? nullptr : &found->second;
    };
    const AttributeValue* value = valueOf(run);
    if (effectiveRange) {
        // Runs that differ in other keys may still agree on this one, so the range grows over
        // neighbouring runs. An absent key counts as equal to another absent key.
        auto same = [&](std::size_t r) {
            const AttributeValue* other = valueOf(r);
            return value == nullptr ? other == nullptr : other != nullptr && *other == *value;
        };
        std::size_t first = run;
        while (first > 0 && same(first - 1)) --first;
        std::size_t last = run;
        while (last + 1 < runs_.size() && same(last + 1)) ++last;
        std::size_t end = last + 1 < runs_.size() ? runs_[last + 1].start : text_.size();
        *effectiveRange = {runs_[first].start, end - runs_[first].start};
    }
    // Points into runs_, so it must not be kept across an edit of this string.
    return value;
}

template <typename Edit>
void AttributedString::editRuns(TextRange range, Edit edit) {
    INKSLATE_CHECK(within(range, text_.size()), "range beyond the end of the text");
    if (range.length == 0) return;
    // The order matters: splitting at the end inserts only behind first, so first stays valid. In
    // a 10-unit text with one run, range {3, 4} gives first 1 and last 2; only the run over 3 to 6
    // is edited, and coalesce then compares it with both neighbours.
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i) edit(runs_[i].attributes);
    coalesce(first, last);
}

void AttributedString::setAttributes(const Attributes& attributes, TextRange range) {
    editRuns(range, [&](Attributes& a) { a = attributes; });
}

void AttributedString::addAttribute(const std::string& key, const AttributeValue& value,
                                    TextRange range) {
    // Replaces a value already under key and leaves the other keys as they are.
    editRuns(range, [&](Attributes& a) { a.insert_or_assign(key, value); });
}

void AttributedString::addAttributes(const Attributes& attributes, TextRange range) {
    editRuns(range, [&](Attributes& a) {
        for (const auto& [key, value] : attributes) a.insert_or_assign(key, value);
    });
}

void AttributedString::removeAttribute(std::string_view key, TextRange range) {
    editRuns(range, [&](Attributes& a) {
        auto found = a.find(key);
        if (found != a.end()) a.erase(found);
    });
}

void AttributedString::replaceCharacters(TextRange range, std::u16string_view text) {
    Attributes attributes;
    if (!text.empty() && !text_.empty()) {
        // The attributes are copied before the edit, while the source character still exists. The
        // clamp only keeps this lookup in bounds; the overload called below checks the range
        // itself.
        std::size_t source = range.length > 0 ? range.location
                             : range.location > 0 ? range.location - 1
                                                  : 0;
        attributes = this->attributes(std::min(source, text_.size() - 1));
    }
    AttributedString replacement;
    replacement.append(text, attributes);
    replaceCharacters(range, replacement);
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& text) {
    INKSLATE_CHECK(within(range, text_.size()), "range beyond the end of the text");
    if (range.length == 0 && text.empty()) return;
    // Both splits must come before text_ changes, since splitAt measures against the old length.
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                runs_.begin() + static_cast<std::ptrdiff_t>(last));
    text_.replace(range.location, range.length, text.text_);
    std::size_t shiftUp = text.length();
    // These runs start at or after the end of the replaced range, so subtracting its length first
    // cannot go below zero.
    for (std::size_t i = first; i < runs_.size(); ++i) runs_[i].start = runs_[i].start - range.length + shiftUp;
    std::vector<Run> inserted = text.runs_;
    for (Run& run : inserted) run.start += range.location;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                 std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
    // Moving the elements out leaves the size of inserted unchanged. The span covers both seams;
    // after a plain deletion it compares just the two runs that now meet.
    coalesce(first, first + inserted.size());
}

void AttributedString::append(const AttributedString& text) {
    replaceCharacters({text_.size(), 0}, text);
}

void AttributedString::append(std::u16string_view text, const Attributes& attributes) {
    if (text.empty()) return;
    std::size_t start = text_.size();
    text_.append(text);
    // With equal attributes the last run needs no change, as it reaches to the end of the text by
    // itself.
    if (runs_.empty() || runs_.back().attributes != attributes) runs_.push_back({start, attributes});
}

AttributedString AttributedString::substring(TextRange range) const {
    INKSLATE_CHECK(within(range, text_.size()), "range beyond the end of the text");
    AttributedString result;
    enumerateRuns(range, [&](const Attributes& a, TextRange r) {
        result.append(std::u16string_view(text_).substr(r.location, r.length), a);
    });
    return result;
}

void AttributedString::enumerateRuns(
    TextRange range, const std::function<void(const Attributes&, TextRange)>& body) const {
    INKSLATE_CHECK(within(range, text_.size()), "range beyond the end of the text");
    if (range.length == 0) return;
    for (std::size_t run = runIndex(range.location); run < runs_.size(); ++run) {
        // Clips each run to range: with starts 0, 4, 8 and range {2, 4}, body gets {2, 2} and {4,
        // 2}.
        std::size_t start = std::max(runs_[run].start, range.location);
        if (start >= range.end()) break;
        std::size_t end = run + 1 < runs_.size() ? runs_[run + 1].start : text_.size();
        end = std::min(end, range.end());
        body(runs_[run].attributes, {start, end - start});
    }
}

void AttributedString::enumerateAttribute(
    std::string_view key, TextRange range,
    const std::function<void(const AttributeValue*, TextRange)>& body) const {
    // Holds back one stretch until the value changes, so that runs differing only in other keys
    // are reported together. It points into runs_, so body must not edit this string.
    const AttributeValue* pending = nullptr;
    TextRange pendingRange{range.location, 0};
    bool hasPending = false;
    enumerateRuns(range, [&](const Attributes& a, TextRange r) {
        auto found = a.find(key);
        const AttributeValue* value = found == a.end() ? nullptr : &found->second;
        bool same = hasPending && (value == nullptr ? pending == nullptr
                                                    : pending != nullptr && *pending == *value);
        if (same) {
            pendingRange.length += r.length;
            return;
        }
        if (hasPending) body(pending, pendingRange);
        pending = value;
        pendingRange = r;
        hasPending = true;
    });
    // The last stretch has no change after it to trigger its report.
    if (hasPending) body(pending, pendingRange);
}

TextRange AttributedString::paragraphRange(std::size_t index) const {
    INKSLATE_CHECK(index <= text_.size(), "paragraph index beyond the end of the text");
    // Searching from index - 1 leaves a newline at index in the paragraph it ends. In "ab\ncd",
    // index 2 gives {0, 3} and index 3 gives {3, 2}.
    std::size_t start = index == 0 ? std::u16string::npos : text_.rfind(u'\n', index - 1);
    start = start == std::u16string::npos ? 0 : start + 1;
    std::size_t newline = text_.find(u'\n', index);
    std::size_t end = newline == std::u16string::npos ? text_.size() : newline + 1;
    return {start, end - start};
}

std::vector<TextRange> AttributedString::paragraphRanges() const {
    std::vector<TextRange> ranges;
    std::size_t position = 0;
    while (position < text_.size()) {
        std::size_t newline = text_.find(u'\n', position);
        std::size_t end = newline == std::u16string::npos ? text_.size() : newline + 1;
        ranges.push_back({position, end - position});
        position = end;
    }
    // "a\n" gives {0, 2} and {2, 0}; an empty text gives {0, 0}.
    if (text_.empty() || text_.back() == u'\n') ranges.push_back({text_.size(), 0});
    return ranges;
}

bool AttributedString::operator==(const AttributedString& other) const {
    // Comparing runs directly works because coalescing gives equal content the same runs, whatever
    // edits led to it.
    return text_ == other.text_ && runs_ == other.runs_;
}

}  // namespace inkslate
