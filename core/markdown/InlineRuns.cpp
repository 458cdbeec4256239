#include "core/markdown/InlineRuns.h"

#include <algorithm>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/MarkdownCodec.h"
#include "core/markdown/MarkdownSyntax.h"
#include "platform/Utf.h"

namespace inkslate::InlineRuns {

using namespace MarkdownSyntax;

namespace {

// What the writer reads of one run's attributes, found in one pass over them.
struct InlineAttributes {
    bool bold = false, italic = false, strikethrough = false, underline = false, mark = false, code = false;
    const Url* url = nullptr;
    const std::string* linkText = nullptr;
    const std::string* imageSource = nullptr;
    const std::string* imageAlt = nullptr;
    const double* imageWidth = nullptr;
};

InlineAttributes scan(const Attributes& attributes) {
    InlineAttributes found;
    for (const auto& [key, value] : attributes) {
        std::string_view name = key;
        auto isTrue = [&] {
            const bool* flag = std::get_if<bool>(&value);
            return flag && *flag;
        };
        if (name == linkAttributeKey) {
            found.url = std::get_if<Url>(&value);
            found.linkText = std::get_if<std::string>(&value);
        } else if (!name.starts_with("ik.")) {
            continue;
        } else if (name == ikBold) {
            found.bold = isTrue();
        } else if (name == ikItalic) {
            found.italic = isTrue();
        } else if (name == ikStrikethrough) {
            found.strikethrough = isTrue();
        } else if (name == ikUnderline) {
            found.underline = isTrue();
        } else if (name == ikMark) {
            found.mark = isTrue();
        } else if (name == ikCode) {
            found.code = isTrue();
        } else if (name == ikImageSource) {
            found.imageSource = std::get_if<std::string>(&value);
        } else if (name == ikImageAlt) {
            found.imageAlt = std::get_if<std::string>(&value);
        } else if (name == ikImageWidth) {
            found.imageWidth = std::get_if<double>(&value);
        }
    }
    return found;
}

// A destination that reads back as an autolink: a scheme of 2 to 32 characters, a colon, and
// no control character, space, "<" or ">". A character reference would be decoded on reading,
// so an ampersand that begins one rules the form out too.
bool isAutolinkAddress(std::u16string_view address) {
    std::size_t colon = address.find(u':');
    if (colon == std::u16string_view::npos || colon < 2 || colon > 32) return false;
    auto asciiLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!asciiLetter(address[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char16_t c = address[i];
        if (!asciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'.' && c != u'-') return false;
    }
    for (std::size_t i = colon + 1; i < address.size(); ++i) {
        char16_t c = address[i];
        if (c <= 0x20 || c == 0x7F || c == u'<' || c == u'>') return false;
        if (c == u'&' && beginsCharacterReference(address, i)) return false;
    }
    return true;
}

std::vector<Run> collectRuns(const AttributedString& text, TextRange paragraph) {
    std::vector<Run> runs;
    const std::u16string& string = text.string();
    text.enumerateRuns(paragraph, [&](const Attributes& a, TextRange range) {
        InlineAttributes found = scan(a);
        std::vector<Marker> markers;
        if (found.url) {
            markers.push_back({Kind::link, utf16(found.url->text)});
        } else if (found.linkText) {
            markers.push_back({Kind::link, utf16(*found.linkText)});
        }
        if (found.bold) markers.push_back({Kind::bold, {}});
        if (found.italic) markers.push_back({Kind::italic, u"*"});
        if (found.strikethrough) markers.push_back({Kind::strikethrough, {}});
        if (found.underline) markers.push_back({Kind::underline, {}});
        if (found.mark) markers.push_back({Kind::mark, {}});
        bool code = found.code;
        std::vector<Marker> withoutCode;
        if (code) {
            withoutCode = markers;
            markers.push_back({Kind::code, {}, 1});
        }
        std::u16string_view characters = std::u16string_view(string).substr(range.location, range.length);

        if (const std::string* source = found.imageSource) {
            const std::string* alt = found.imageAlt;
            const double* width = found.imageWidth;
            Image image{utf16(*source), alt ? utf16(*alt) : std::u16string(),
                        width ? std::optional(*width) : std::nullopt};
            for (char16_t c : characters)
                if (c == MarkdownCodec::attachmentCharacter[0]) runs.push_back({{}, code ? withoutCode : markers, image});
            return;
        }
        std::u16string kept;
        for (char16_t c : characters)
            if (c != MarkdownCodec::attachmentCharacter[0]) kept += c;
        if (kept.empty()) return;
        if (!code) {
            runs.push_back({std::move(kept), std::move(markers), {}});
            return;
        }
        // A code span is written raw, and a CR or U+2029 in it would end the line; such a
        // character goes outside the span, where it can be written as a character reference.
        std::size_t start = 0;
        for (std::size_t i = 0; i <= kept.size(); ++i) {
            if (i < kept.size() && !isForeignLineEnd(kept[i])) continue;
            if (i > start) runs.push_back({kept.substr(start, i - start), markers, {}});
            if (i < kept.size()) runs.push_back({kept.substr(i, 1), withoutCode, {}});
            start = i + 1;
        }
    });
    return runs;
}

void markAutolinks(std::vector<Run>& runs) {
    for (std::size_t i = 0; i < runs.size();) {
        const Marker* link = runs[i].find(Kind::link);
        if (!link) {
            ++i;
            continue;
        }
        std::u16string address = link->text;
        std::size_t end = i + 1;
        while (end < runs.size()) {
            const Marker* next = runs[end].find(Kind::link);
            if (!next || next->text != address) break;
            ++end;
        }
        bool same = true;
        std::u16string joined;
        for (std::size_t k = i; k < end; ++k) {
            same = same && runs[k].markers == runs[i].markers && !runs[k].image;
            joined += runs[k].text;
        }
        if (same && joined == address && !runs[i].find(Kind::code) && isAutolinkAddress(address)) {
            Run merged{std::move(joined), runs[i].markers, {}};
            *merged.find(Kind::link) = {Kind::autolink, address};
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, runs.begin() + static_cast<std::ptrdiff_t>(end));
            runs[i] = std::move(merged);
            ++i;
        } else {
            i = end;
        }
    }
}

// Each span of runs sharing one marker kind (and payload) is handed to body.
template <typename Body>
void forEachSpan(std::vector<Run>& runs, Kind kind, const std::u16string* payload, Body body) {
    for (std::size_t i = 0; i < runs.size();) {
        auto holds = [&](const Run& run) {
            const Marker* m = run.find(kind);
            return m && (!payload || m->text == *payload);
        };
        if (!holds(runs[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < runs.size() && holds(runs[end])) ++end;
        body(i, end);
        i = end;
    }
}

// Italic is written with underscores unless the stretch touches a letter or digit outside it,
// as inside a word, where only asterisks work.
void chooseItalicDelimiters(std::vector<Run>& runs) {
    const std::u16string star = u"*";
    int span = 0;
    forEachSpan(runs, Kind::italic, &star, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) runs[k].italicSpan = span;
        ++span;
        auto touches = [&](std::optional<char32_t> c) { return c && isLetterOrNumber(*c); };
        std::optional<char32_t> before, after;
        if (first > 0 && !runs[first - 1].text.empty())
            before = baseBefore(runs[first - 1].text, runs[first - 1].text.size());
        if (end < runs.size() && !runs[end].text.empty()) after = codePointAt(runs[end].text, 0);
        if (touches(before) || touches(after)) return;
        for (std::size_t k = first; k < end; ++k) runs[k].find(Kind::italic)->text.assign(1, u'_');
    });
}

void countCodeBackticks(std::vector<Run>& runs) {
    forEachSpan(runs, Kind::code, nullptr, [&](std::size_t first, std::size_t end) {
        std::size_t longest = 0, current = 0;
        for (std::size_t k = first; k < end; ++k)
            for (char16_t c : runs[k].text) {
                current = c == u'`' ? current + 1 : 0;
                longest = std::max(longest, current);
            }
        if (longest > 0)
            for (std::size_t k = first; k < end; ++k) runs[k].find(Kind::code)->count = longest + 1;
    });
}


}  // namespace

bool hasInlineAttributes(const Attributes& a) {
    for (const auto& [key, value] : a) {
        std::string_view name = key;
        if (name != ikBlock && name != ikDepth && name != ikChecked && name != ikCodeLanguage) return true;
    }
    return false;
}

std::vector<Run> makeRuns(const AttributedString& text, TextRange paragraph) {
    std::vector<Run> runs = collectRuns(text, paragraph);
    markAutolinks(runs);
    // Markers open in rising nesting rank, so that a lower rank encloses a higher one. (An
    // insertion sort: a run holds at most eight markers, and it is stable.)
    for (Run& run : runs)
        for (std::size_t i = 1; i < run.markers.size(); ++i)
            for (std::size_t k = i; k > 0 && run.markers[k].rank() < run.markers[k - 1].rank(); --k)
                std::swap(run.markers[k], run.markers[k - 1]);
    chooseItalicDelimiters(runs);
    countCodeBackticks(runs);
    return runs;
}

}  // namespace inkslate::InlineRuns
