#include "core/markdown/InlineRuns.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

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

std::vector<Run> collectRuns(const AttributedString& text, TextRange paragraph, std::span<const AttributeRun> overlapping) {
    std::vector<Run> runs;
    const std::u16string& string = text.string();
    for (const AttributeRun& attributeRun : overlapping) {
        const Attributes& a = *attributeRun.attributes;
        const std::size_t from = std::max(attributeRun.range.location, paragraph.location);
        const std::size_t to = std::min(attributeRun.range.end(), paragraph.end());
        if (from >= to) continue;
        const TextRange range{from, to - from};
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
            continue;
        }
        std::u16string kept(characters);
        std::erase(kept, MarkdownCodec::attachmentCharacter[0]);
        if (kept.empty()) continue;
        if (!code) {
            runs.push_back({std::move(kept), std::move(markers), {}});
            continue;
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
    }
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

// Whether the writer takes the run as white space between styled runs: it opens and closes
// nothing there.
bool isWhitespaceOnly(const Run& run) {
    if (run.image || run.find(Kind::code) || run.find(Kind::autolink)) return false;
    for (std::size_t i = 0; i < run.text.size();) {
        std::size_t length = 1;
        if (!u_isUWhiteSpace(static_cast<UChar32>(codePointAt(run.text, i, &length)))) return false;
        i += length;
    }
    return true;
}

// Italic is written with underscores unless the stretch touches a letter or digit outside it,
// as inside a word, where only asterisks work. A stretch is what one pair of delimiters
// encloses: the runs from where the writer opens an italic marker to where it closes it, found
// by following its stack of open markers. Spaces and tabs at a stretch's edges are written
// outside its delimiters, so they are what the delimiters touch; deciding so, white space
// counts the same whichever run carries it, and a second writing decides as the first.
void chooseItalicDelimiters(std::vector<Run>& runs) {
    struct Stretch {
        std::size_t first, last;
    };
    std::vector<Stretch> stretches;
    std::vector<const Marker*> open;
    std::size_t italicAt = 0;
    bool italicOpen = false;
    bool pendingLineEnd = false;
    std::size_t lastContent = 0;
    auto closeFrom = [&](std::size_t position) {
        for (std::size_t k = position; k < open.size(); ++k)
            if (open[k]->kind == Kind::italic) {
                stretches.push_back({italicAt, lastContent});
                italicOpen = false;
            }
        open.resize(std::min(open.size(), position));
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        if (isWhitespaceOnly(run)) {
            pendingLineEnd = pendingLineEnd || std::any_of(run.text.begin(), run.text.end(),
                                                           [](char16_t c) { return isForeignLineEnd(c); });
            continue;
        }
        auto holds = [&](const Marker& m) {
            return std::any_of(run.markers.begin(), run.markers.end(), [&](const Marker& r) {
                return r.kind == m.kind && (m.kind == Kind::italic || r == m);
            });
        };
        auto isOpen = [&](const Marker& m) {
            return std::any_of(open.begin(), open.end(), [&](const Marker* o) {
                return o->kind == m.kind && (m.kind == Kind::italic || *o == m);
            });
        };
        std::size_t closeAt = open.size();
        for (std::size_t k = 0; k < open.size(); ++k)
            if (!holds(*open[k])) {
                closeAt = k;
                break;
            }
        bool opensSomething = std::any_of(run.markers.begin(), run.markers.end(), [&](const Marker& m) { return !isOpen(m); });
        for (std::size_t k = 0; k < closeAt; ++k)
            if (open[k]->literal() && (opensSomething || pendingLineEnd || open[k]->kind == Kind::autolink)) {
                closeAt = k;
                break;
            }
        closeFrom(closeAt);
        pendingLineEnd = false;
        for (const Marker& m : run.markers)
            if (!isOpen(m)) {
                open.push_back(&m);
                if (m.kind == Kind::italic) {
                    italicAt = i;
                    italicOpen = true;
                }
            }
        lastContent = i;
    }
    if (italicOpen) stretches.push_back({italicAt, lastContent});

    auto edgeSpace = [](char16_t c) { return c == u' ' || c == u'\t'; };
    int span = 0;
    for (const Stretch& stretch : stretches) {
        std::optional<char32_t> before, after;
        const std::u16string& firstText = runs[stretch.first].text;
        const std::u16string& lastText = runs[stretch.last].text;
        if (!firstText.empty() && edgeSpace(firstText.front())) {
            before = U' ';
        } else if (stretch.first > 0 && !runs[stretch.first - 1].text.empty()) {
            before = baseBefore(runs[stretch.first - 1].text, runs[stretch.first - 1].text.size());
        }
        if (!lastText.empty() && edgeSpace(lastText.back())) {
            after = U' ';
        } else if (stretch.last + 1 < runs.size() && !runs[stretch.last + 1].text.empty()) {
            after = codePointAt(runs[stretch.last + 1].text, 0);
        }
        auto touches = [&](std::optional<char32_t> c) { return c && isLetterOrNumber(*c); };
        bool star = touches(before) || touches(after);
        for (std::size_t k = stretch.first; k <= stretch.last; ++k) {
            if (Marker* italic = runs[k].find(Kind::italic)) {
                italic->text.assign(1, star ? u'*' : u'_');
                runs[k].italicSpan = span;
            }
        }
        ++span;
    }
}

// A code span's fence is one backtick longer than the longest run of backticks in it. Where
// that would pass the longest fence cmark reads, the shortest length that no run inside has
// serves, as a span ends only at a run of exactly its fence's length; when every length up to
// the limit occurs inside, the text cannot be a code span and is written as escaped text.
void countCodeBackticks(std::vector<Run>& runs) {
    forEachSpan(runs, Kind::code, nullptr, [&](std::size_t first, std::size_t end) {
        std::size_t longest = 0, current = 0;
        std::vector<bool> present(longestCodeFence + 1, false);
        auto endRun = [&] {
            if (current > 0 && current <= longestCodeFence) present[current] = true;
            current = 0;
        };
        for (std::size_t k = first; k < end; ++k)
            for (char16_t c : runs[k].text) {
                if (c != u'`') {
                    endRun();
                    continue;
                }
                longest = std::max(longest, ++current);
            }
        endRun();
        if (longest == 0) return;
        std::size_t count = longest + 1;
        if (count > longestCodeFence) {
            count = 1;
            while (count <= longestCodeFence && present[count]) ++count;
        }
        for (std::size_t k = first; k < end; ++k) {
            std::vector<Marker>& markers = runs[k].markers;
            if (count <= longestCodeFence) {
                runs[k].find(Kind::code)->count = count;
            } else {
                std::erase_if(markers, [](const Marker& m) { return m.kind == Kind::code; });
            }
        }
    });
}


}  // namespace

bool isParagraphKey(std::string_view key) {
    return key == ikBlock || key == ikDepth || key == ikChecked || key == ikCodeLanguage;
}

bool hasInlineAttributes(const Attributes& a) {
    for (const auto& [key, value] : a) {
        if (!isParagraphKey(key)) return true;
    }
    return false;
}

std::vector<Run> makeRuns(const AttributedString& text, TextRange paragraph, std::span<const AttributeRun> overlapping) {
    std::vector<Run> runs = collectRuns(text, paragraph, overlapping);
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
