#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AttributeValue.h"
#include "platform/TextRange.h"

namespace inkslate {

// A UTF-16 text with runs of typed attributes. Positions and lengths count UTF-16 code units.
// Runs are kept coalesced: two neighbouring runs never carry equal attributes, so the range a
// lookup reports is the longest range over which the attributes stay the same.
// An index or range beyond the end of the text is a programming error and stops the process
// (INKSLATE_CHECK), whatever the build type.
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::u16string text, Attributes attributes = {});

    const std::u16string& string() const { return text_; }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // The attributes of the character at index (< length). When effectiveRange is given it
    // receives the longest range around index with the same attributes.
    const Attributes& attributes(std::size_t index, TextRange* effectiveRange = nullptr) const;
    // The value under key at index, or null; effectiveRange as above, for that key alone.
    const AttributeValue* attribute(std::string_view key, std::size_t index,
                                    TextRange* effectiveRange = nullptr) const;

    void setAttributes(const Attributes& attributes, TextRange range);
    void addAttribute(const std::string& key, const AttributeValue& value, TextRange range);
    void addAttributes(const Attributes& attributes, TextRange range);
    void removeAttribute(std::string_view key, TextRange range);

    // Replaces the characters of range. Plain text takes the attributes of the first replaced
    // character, or of the character before an empty range (the one after at the start).
    void replaceCharacters(TextRange range, std::u16string_view text);
    void replaceCharacters(TextRange range, const AttributedString& text);
    void deleteCharacters(TextRange range) { replaceCharacters(range, std::u16string_view{}); }
    void insert(const AttributedString& text, std::size_t index) { replaceCharacters({index, 0}, text); }
    void append(const AttributedString& text);
    void append(std::u16string_view text, const Attributes& attributes);

    AttributedString substring(TextRange range) const;

    // Calls body once per run of equal attributes inside range, in order.
    void enumerateRuns(TextRange range,
                       const std::function<void(const Attributes&, TextRange)>& body) const;
    // Calls body once per stretch inside range over which the value of key stays the same
    // (null where the key is absent).
    void enumerateAttribute(std::string_view key, TextRange range,
                            const std::function<void(const AttributeValue*, TextRange)>& body) const;

    // The paragraph around index: from the character after the previous newline (U+000A)
    // through the next newline, or to the end of the text when none follows. Only U+000A ends a
    // paragraph; U+2028, U+2029 and carriage returns are ordinary characters here. index may
    // be length().
    TextRange paragraphRange(std::size_t index) const;
    // Every paragraph in order; a text that is empty or ends with a newline gets one more,
    // empty, range at its end (the empty last paragraph).
    std::vector<TextRange> paragraphRanges() const;

    bool operator==(const AttributedString& other) const;

private:
    struct Run {
        std::size_t start;
        Attributes attributes;
        bool operator==(const Run&) const = default;
    };

    std::size_t runIndex(std::size_t position) const;
    std::size_t splitAt(std::size_t position);
    void coalesce(std::size_t first, std::size_t last);
    template <typename Edit>
    void editRuns(TextRange range, Edit edit);

    std::u16string text_;
    std::vector<Run> runs_;  // empty exactly when the text is empty
};

}  // namespace inkslate
