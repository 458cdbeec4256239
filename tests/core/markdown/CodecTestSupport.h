/*
 * Gives codec tests a way to build formatted text, print it and compare it. TextBuilder collects
 * paragraphs and joins them into one AttributedString, with styles() and image() supplying the
 * attributes of its runs. describe() turns such a text into a string that can be compared with a
 * literal, and sameUpToWhiteSpace() compares two texts directly. They share one convention: a
 * paragraph's block attributes sit on its characters, its closing line feed included, and are read
 * back from its first character.
 */
#pragma once

#include <unicode/uchar.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <vector>
#include <string>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockInfo.h"
#include "core/markdown/BlockType.h"
#include "platform/AttributedString.h"
#include "platform/Utf.h"

namespace inkslate::testing {

// A compact, readable dump of formatted text: one line per paragraph, "type[ dN][ x][ lang=L]: "
// followed by its runs; a run with inline attributes is shown as "[text|b,i,u,s,c,m,link=..]",
// an image as "[img src=.. alt=..( w=..)]", a line break as "⏎".
inline std::string describe(const AttributedString& text) {
    std::string out;
    const std::u16string& s = text.string();
    for (TextRange range : text.paragraphRanges()) {
        // An empty paragraph has no character to read attributes from, so it is shown with the
        // defaults, as a plain paragraph.
        BlockInfo info = range.length > 0 ? BlockInfo(text.attributes(range.location)) : BlockInfo();
        out += rawValue(info.type);
        if (info.depth) out += " d" + std::to_string(info.depth);
        if (info.checked) out += " x";
        if (info.codeLanguage) out += " lang=" + *info.codeLanguage;
        out += ":";
        std::size_t end = range.end();
        // The closing line feed belongs to the paragraph's range but is not content, and it would
        // otherwise appear in the last run.
        if (end > range.location && s[end - 1] == u'\n') --end;
        text.enumerateRuns({range.location, end - range.location}, [&](const Attributes& a, TextRange r) {
            std::string flags;
            auto flag = [&](const char* key, const char* name) {
                // A style stored as false prints like one that is absent. The comma goes in only
                // when a flag precedes it, so bold and italic give b,i.
                if (auto v = attributeAs<bool>(a, key); v && *v) flags += std::string(flags.empty() ? "" : ",") + name;
            };
            flag(ikBold, "b");
            flag(ikItalic, "i");
            flag(ikUnderline, "u");
            flag(ikStrikethrough, "s");
            flag(ikCode, "c");
            flag(ikMark, "m");
            if (auto url = attributeAs<Url>(a, linkAttributeKey))
                flags += std::string(flags.empty() ? "" : ",") + "link=" + url->text;
            std::string runText;
            for (char16_t c : std::u16string_view(s).substr(r.location, r.length))
                runText += c == u'\u2028' ? std::string("⏎") : utf8(std::u16string(1, c));
            // An image source replaces the run's own characters in the dump, so whatever
            // placeholder carries the attributes is not printed.
            if (auto source = attributeAs<std::string>(a, ikImageSource)) {
                std::string image = "img src=" + *source;
                if (auto alt = attributeAs<std::string>(a, ikImageAlt)) image += " alt=" + *alt;
                if (auto width = attributeAs<double>(a, ikImageWidth)) {
                    char buffer[32];
                    // %g drops trailing zeros, so a width of 120.0 prints as w=120 and expected
                    // strings stay short.
                    std::snprintf(buffer, sizeof buffer, "%g", *width);
                    image += std::string(" w=") + buffer;
                }
                out += "[" + image + (flags.empty() ? "" : "|" + flags) + "]";
            } else if (flags.empty()) {
                out += runText;
            } else {
                out += "[" + runText + "|" + flags + "]";
            }
        });
        out += "\n";
    }
    return out;
}

// Attributes with each given style key set to true, and optionally a link.
inline Attributes styles(std::initializer_list<const char*> keys, std::string link = {}) {
    Attributes attributes;
    for (const char* key : keys) attributes.insert_or_assign(key, true);
    // An empty link argument means no link, so an attribute with an empty address cannot be made
    // here.
    if (!link.empty()) attributes.insert_or_assign(linkAttributeKey, Url{std::move(link)});
    return attributes;
}

// Gives only the attributes of an image; they take effect once passed to TextBuilder::text() with
// a character to sit on. Without a width the key is left out, and describe() then prints no w=
// part.
inline Attributes image(std::string source, std::string alt, std::optional<double> width = {}) {
    Attributes attributes{{ikImageSource, std::move(source)}, {ikImageAlt, std::move(alt)}};
    if (width) attributes.insert_or_assign(ikImageWidth, *width);
    return attributes;
}

// Builds formatted text paragraph by paragraph: block() starts a paragraph, text() adds a run.
class TextBuilder {
public:
    TextBuilder& block(BlockInfo info = {}) {
        paragraphs_.push_back({std::move(info), {}});
        return *this;
    }
    TextBuilder& text(std::u16string_view text, const Attributes& attributes = {}) {
        // Text added before any block() starts a default paragraph, so back() below has an element
        // to refer to.
        if (paragraphs_.empty()) block();
        paragraphs_.back().text.append(text, attributes);
        return *this;
    }
    TextBuilder& text(std::string_view text, const Attributes& attributes = {}) {
        // The parameter hides the member function of the same name, hence this->. The converted
        // string selects the UTF-16 overload.
        return this->text(utf16(text), attributes);
    }
    AttributedString build() const {
        AttributedString result;
        for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
            AttributedString paragraph = paragraphs_[i].text;
            // Line feeds separate paragraphs, so the last one gets none; adding it there would
            // create an extra empty paragraph.
            if (i + 1 < paragraphs_.size()) paragraph.append(u"\n", {});
            // Block attributes are added after the line feed so that they cover it too. An empty
            // paragraph in the middle thus keeps its type, while an empty last paragraph has no
            // character and loses it.
            paragraph.addAttributes(paragraphs_[i].info.attributes(), {0, paragraph.length()});
            result.append(paragraph);
        }
        return result;
    }

private:
    struct Paragraph {
        BlockInfo info;
        AttributedString text;
    };
    std::vector<Paragraph> paragraphs_;
};

// Whether read agrees with model up to what writing changes by design: spaces and tabs at the
// end of a line go, and white space takes the styles around it.
inline bool sameUpToWhiteSpace(const AttributedString& model, const AttributedString& read) {
    std::vector<TextRange> a = model.paragraphRanges(), b = read.paragraphRanges();
    if (a.size() != b.size()) return false;
    for (std::size_t p = 0; p < a.size(); ++p) {
        BlockInfo infoA = a[p].length ? BlockInfo(model.attributes(a[p].location)) : BlockInfo();
        BlockInfo infoB = b[p].length ? BlockInfo(read.attributes(b[p].location)) : BlockInfo();
        // Once this passes, both paragraphs have the same type, so the lambda below may use infoA
        // for either text.
        if (!(infoA == infoB)) return false;
        auto content = [&](const AttributedString& text, TextRange range) {
            std::u16string_view s = std::u16string_view(text.string()).substr(range.location, range.length);
            // The line feed must go first, or it would hide the spaces and tabs before it from the
            // loop below.
            if (s.ends_with(u'\n')) s.remove_suffix(1);
            // Trailing white space is part of the content in code, so there it has to match
            // exactly.
            if (infoA.type != BlockType::code)
                while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
            return s;
        };
        std::u16string_view ca = content(model, a[p]), cb = content(read, b[p]);
        if (ca != cb) return false;
        for (std::size_t i = 0; i < ca.size(); ++i)
            if (!u_isUWhiteSpace(ca[i]) && model.attributes(a[p].location + i) != read.attributes(b[p].location + i))
                return false;
    }
    return true;
}

}  // namespace inkslate::testing
