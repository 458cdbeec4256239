#include "core/markdown/InlineMarkdownWriter.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/InlineMarkdownReader.h"
#include "core/markdown/InlineRuns.h"
#include "core/markdown/MarkdownCodec.h"
#include "core/markdown/MarkdownOutput.h"
#include "core/markdown/MarkdownSyntax.h"
#include "core/markdown/MarkdownTree.h"
#include "platform/Utf.h"

namespace inkslate::InlineMarkdownWriter {

namespace {

using namespace MarkdownSyntax;
using InlineRuns::Image;
using InlineRuns::Kind;
using InlineRuns::Marker;
using InlineRuns::Run;
using Writer = MarkdownOutput;
using Role = MarkdownOutput::Role;
using Delimiter = MarkdownOutput::Delimiter;

// --- Pieces of syntax ---------------------------------------------------------------------

std::u16string linkDestination(std::u16string_view destination) {
    bool angle = false;
    for (char16_t c : destination)
        if (c == u' ' || c == u'<' || c == u'>' || c < 0x20 || c == 0x7F) angle = true;
    std::u16string out;
    if (angle) out += u'<';
    for (std::size_t i = 0; i < destination.size(); ++i) {
        char16_t c = destination[i];
        if (angle && c == u'<') {
            out += u"%3C";
        } else if (angle && c == u'>') {
            out += u"%3E";
        } else if (!angle && (c == u'(' || c == u')')) {
            out += u'\\';
            out += c;
        } else if (c == u'\\') {
            out += u"\\\\";
        } else if (c == u'&' && beginsCharacterReference(destination, i)) {
            // Destinations are unescaped after their references are decoded, so a backslash
            // cannot protect an ampersand there; a reference for it can.
            out += u"&amp;";
        } else if (c == u'\n' || isForeignLineEnd(c)) {
            out += characterReference(c);
        } else {
            out += c;
        }
    }
    if (angle) out += u'>';
    return out;
}

std::u16string tagValue(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c == u'&') {
            out += u"&amp;";
        } else if (c == u'"') {
            out += u"&quot;";
        } else if (c == u'>') {
            out += u"&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

// The display width as the tag writes it, rounded half away from zero; none when that is not
// a positive whole number the reader takes back.
std::optional<std::u16string> widthText(std::optional<double> width) {
    if (!width || !std::isfinite(*width)) return std::nullopt;
    double rounded = std::round(*width);
    if (rounded < 1) return std::nullopt;
    char buffer[400];
    int length = std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
    return utf16(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::u16string imageMarkdown(const Image& image) {
    auto width = widthText(image.width);
    auto hasLineEnd = [](std::u16string_view s) {
        return std::any_of(s.begin(), s.end(), [](char16_t c) { return isForeignLineEnd(c); });
    };
    if (width && !hasLineEnd(image.source) && !hasLineEnd(image.alt))
        return u"<img src=\"" + tagValue(image.source) + u"\" alt=\"" + tagValue(image.alt) + u"\" width=\"" +
               *width + u"\">";
    // The alternative text is read back as inline Markdown, so anything that would form
    // markup there is escaped.
    std::u16string alt;
    for (std::size_t i = 0; i < image.alt.size(); ++i) {
        char16_t c = image.alt[i];
        if (c == u'\\' || c == u'[' || c == u']' || c == u'*' || c == u'_' || c == u'`' || c == u'<' ||
            c == u'~' || (c == u'&' && beginsCharacterReference(image.alt, i))) {
            alt += u'\\';
            alt += c;
        } else if (isForeignLineEnd(c)) {
            alt += characterReference(c);
        } else {
            alt += c;
        }
    }
    return u"![" + alt + u"](" + linkDestination(image.source) + u")";
}

// --- Writing ------------------------------------------------------------------------------

bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

bool isWhitespaceRun(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (!u_isUWhiteSpace(static_cast<UChar32>(codePointAt(text, i, &length)))) return false;
        i += length;
    }
    return true;
}

struct OpenMarker {
    Marker marker;
    int italicSpan;
    std::size_t contentStart = 0;  // where a code span's content begins in the output
};

void writeOpener(Writer& w, OpenMarker& open) {
    const Marker& m = open.marker;
    switch (m.kind) {
        case Kind::link:
            // "!" right before "[" would turn the link into an image.
            if (!w.out.empty() && w.lastTextBang == w.out.size() - 1)
                w.replace(w.out.size() - 1, 1, u"\\!", Role::markup);
            w.emit(u'[', Role::markup);
            break;
        case Kind::autolink: w.emit(u'<', Role::markup); break;
        case Kind::italic: w.delimiter(m.text, true, open.italicSpan); break;
        case Kind::bold: w.delimiter(u"**", true); break;
        case Kind::strikethrough: w.delimiter(u"~~", true); break;
        case Kind::underline: w.emit(u"<u>", Role::markup); break;
        case Kind::mark: w.emit(u"<mark>", Role::markup); break;
        case Kind::code: w.emit(std::u16string(m.count, u'`'), Role::markup); break;
    }
    open.contentStart = w.out.size();
}

void writeCloser(Writer& w, const OpenMarker& open) {
    const Marker& m = open.marker;
    switch (m.kind) {
        case Kind::link: w.emit(u"](" + linkDestination(m.text) + u")", Role::markup); break;
        case Kind::autolink: w.emit(u'>', Role::markup); break;
        case Kind::italic: w.delimiter(m.text, false, open.italicSpan); break;
        case Kind::bold: w.delimiter(u"**", false); break;
        case Kind::strikethrough: w.delimiter(u"~~", false); break;
        case Kind::underline: w.emit(u"</u>", Role::markup); break;
        case Kind::mark: w.emit(u"</mark>", Role::markup); break;
        case Kind::code: {
            // Reading strips one space from both ends of a code span whose content begins and
            // ends with one (unless it is all spaces), so such content, and content next to
            // the backticks of a longer fence, is padded with one space on each side.
            std::u16string_view content = std::u16string_view(w.out).substr(open.contentStart);
            bool allSpaces = content.find_first_not_of(u' ') == std::u16string_view::npos;
            // Content of spaces alone is read as it stands, and needs no padding.
            bool pad = !allSpaces && (m.count >= 2 || content.front() == u' ' || content.back() == u' ' ||
                                      content.front() == u'`' || content.back() == u'`');
            if (pad) {
                w.replace(open.contentStart, 0, u" ", Role::markup);
                w.emit(u' ', Role::markup);
            }
            w.emit(std::u16string(m.count, u'`'), Role::markup);
            break;
        }
    }
}


Writer render(const std::vector<Run>& runs) {
    Writer w;
    for (const Run& run : runs)
        w.tracksRoles = w.tracksRoles || run.find(Kind::bold) || run.find(Kind::italic) || run.find(Kind::strikethrough);
    std::vector<OpenMarker> open;
    std::u16string pending;
    auto isOpen = [&](const Marker& m) {
        return std::any_of(open.begin(), open.end(), [&](const OpenMarker& o) { return o.marker == m; });
    };
    auto closeFrom = [&](std::size_t position) {
        while (open.size() > position) {
            writeCloser(w, open.back());
            open.pop_back();
        }
    };

    for (const Run& run : runs) {
        bool literal = run.find(Kind::code) || run.find(Kind::autolink);
        if (!run.image && !literal && isWhitespaceRun(run.text)) {
            pending += run.text;
            continue;
        }
        std::size_t closeAt = open.size();
        for (std::size_t i = 0; i < open.size(); ++i)
            if (std::find(run.markers.begin(), run.markers.end(), open[i].marker) == run.markers.end()) {
                closeAt = i;
                break;
            }
        // Nothing opens inside a code span or an autolink, an autolink never runs on into the
        // next run, and a CR or U+2029 cannot stand raw inside a code span: close it first.
        bool opensSomething = std::any_of(run.markers.begin(), run.markers.end(),
                                          [&](const Marker& m) { return !isOpen(m); });
        bool pendingLineEnd = std::any_of(pending.begin(), pending.end(), [](char16_t c) { return isForeignLineEnd(c); });
        for (std::size_t i = 0; i < closeAt; ++i)
            if (open[i].marker.literal() &&
                (opensSomething || pendingLineEnd || open[i].marker.kind == Kind::autolink)) {
                closeAt = i;
                break;
            }
        closeFrom(closeAt);
        // White space that a code span spans is part of its raw content.
        bool insideLiteral = !open.empty() && open.back().marker.literal();
        if (insideLiteral) {
            w.emit(pending, Role::markup);
        } else {
            w.whitespace(pending);
        }
        pending.clear();
        std::u16string_view text = run.text;
        if (!literal) {
            std::size_t lead = 0;
            while (lead < text.size() && isSpaceOrTab(text[lead])) ++lead;
            w.whitespace(text.substr(0, lead));
            text.remove_prefix(lead);
        }
        for (const Marker& m : run.markers)
            if (!isOpen(m)) {
                open.push_back({m, m.kind == Kind::italic ? run.italicSpan : -1});
                writeOpener(w, open.back());
            }
        if (run.image) {
            w.emit(imageMarkdown(*run.image), Role::markup);
        } else if (literal) {
            w.emit(text, Role::markup);
        } else {
            std::size_t trail = text.size();
            while (trail > 0 && isSpaceOrTab(text[trail - 1])) --trail;
            w.escaped(text.substr(0, trail));
            pending = text.substr(trail);
        }
    }
    closeFrom(0);
    w.whitespace(pending);
    if (!w.delimiters.empty()) w.repairDelimiters();
    return w;
}

// A paragraph of text and code spans alone (most of technical writing), written as render()
// writes the runs makeRuns would make of it, but straight from the text; none for any other
// paragraph.
std::optional<std::u16string> writeTextAndCode(std::u16string_view string, TextRange paragraph,
                                               std::span<const InlineRuns::AttributeRun> overlapping) {
    struct Piece {
        std::u16string_view text;
        bool code;
        std::size_t fence = 0;  // a code piece's backticks, the same over a span of code pieces
    };
    thread_local std::vector<Piece> pieces;
    pieces.clear();
    for (const InlineRuns::AttributeRun& run : overlapping) {
        bool code = false;
        for (const auto& [key, value] : *run.attributes) {
            if (InlineRuns::isParagraphKey(key)) continue;
            const bool* flag = std::get_if<bool>(&value);
            if (key != ikCode || !flag) return std::nullopt;
            code = *flag;
        }
        const std::size_t from = std::max(run.range.location, paragraph.location);
        const std::size_t to = std::min(run.range.end(), paragraph.end());
        if (from >= to) continue;
        const std::u16string_view text = string.substr(from, to - from);
        // Image characters drop out of runs, and line ends split code: left to makeRuns.
        for (char16_t c : text)
            if (c == MarkdownCodec::attachmentCharacter[0] || (code && isForeignLineEnd(c))) return std::nullopt;
        pieces.push_back({text, code});
    }
    // Each span of code pieces takes one fence longer than its longest run of backticks.
    for (std::size_t first = 0; first < pieces.size();) {
        if (!pieces[first].code) {
            ++first;
            continue;
        }
        std::size_t end = first, longest = 0, current = 0;
        for (; end < pieces.size() && pieces[end].code; ++end)
            for (char16_t c : pieces[end].text) {
                current = c == u'`' ? current + 1 : 0;
                longest = std::max(longest, current);
            }
        if (longest + 1 > InlineRuns::longestCodeFence) return std::nullopt;
        for (std::size_t k = first; k < end; ++k) pieces[k].fence = longest + 1;
        first = end;
    }
    Writer w;
    std::optional<OpenMarker> open;
    std::u16string pending;
    for (const Piece& piece : pieces) {
        if (!piece.code && isWhitespaceRun(piece.text)) {
            pending += piece.text;
            continue;
        }
        const bool pendingLineEnd =
            std::any_of(pending.begin(), pending.end(), [](char16_t c) { return isForeignLineEnd(c); });
        if (open && (!piece.code || open->marker.count != piece.fence || pendingLineEnd)) {
            writeCloser(w, *open);
            open.reset();
        }
        open ? w.emit(pending, Role::markup) : w.whitespace(pending);
        pending.clear();
        std::u16string_view text = piece.text;
        if (piece.code) {
            if (!open) {
                open = OpenMarker{{Kind::code, {}, piece.fence}, -1};
                writeOpener(w, *open);
            }
            w.emit(text, Role::markup);
            continue;
        }
        std::size_t lead = 0;
        while (lead < text.size() && isSpaceOrTab(text[lead])) ++lead;
        w.whitespace(text.substr(0, lead));
        text.remove_prefix(lead);
        std::size_t trail = text.size();
        while (trail > 0 && isSpaceOrTab(text[trail - 1])) --trail;
        w.escaped(text.substr(0, trail));
        pending = text.substr(trail);
    }
    if (open) writeCloser(w, *open);
    w.whitespace(pending);
    return std::move(w.out);
}

// The italic stretches whose asterisks run into a closer and an opener at once, as in "a***b"
// where bold closes and italic opens: such a run cannot be read back as written.
std::vector<int> italicsInMixedRuns(const Writer& w) {
    std::vector<int> spans;
    const auto& ds = w.delimiters;
    for (std::size_t i = 0; i < ds.size();) {
        std::size_t end = i + 1;
        while (end < ds.size() && ds[end].character == ds[i].character &&
               ds[end].position == ds[end - 1].position + ds[end - 1].length)
            ++end;
        bool opens = false, closes = false;
        for (std::size_t k = i; k < end; ++k) (ds[k].opener ? opens : closes) = true;
        if (opens && closes)
            for (std::size_t k = i; k < end; ++k)
                if (ds[k].italicSpan >= 0) spans.push_back(ds[k].italicSpan);
        i = end;
    }
    return spans;
}


// The inline content of text as the reader sees it: every character with its style, link and
// image attributes and nothing else.
AttributedString inlineContent(const AttributedString& text, TextRange paragraph) {
    static const char* const keys[] = {ikBold, ikItalic, ikUnderline, ikStrikethrough, ikCode, ikMark,
                                       ikImageSource, ikImageAlt, ikImageWidth, linkAttributeKey};
    AttributedString result;
    text.enumerateRuns(paragraph, [&](const Attributes& a, TextRange range) {
        Attributes kept;
        for (const char* key : keys)
            if (auto found = a.find(std::string_view(key)); found != a.end()) kept.insert(*found);
        result.append(std::u16string_view(text.string()).substr(range.location, range.length), kept);
    });
    return result;
}

// Whether two inline contents agree up to what writing changes by design: spaces and tabs at
// the ends of the line go, and white space takes the styles around it (it moves outside the
// markers at a styled run's edges and stays inside between runs of the same styles).
bool sameUpToWhiteSpace(const AttributedString& a, const AttributedString& b) {
    auto edges = [](const AttributedString& text) {
        const std::u16string& s = text.string();
        std::size_t start = 0, end = s.size();
        while (start < end && isSpaceOrTab(s[start])) ++start;
        while (end > start && isSpaceOrTab(s[end - 1])) --end;
        return TextRange{start, end - start};
    };
    TextRange ra = edges(a), rb = edges(b);
    std::u16string_view sa = std::u16string_view(a.string()).substr(ra.location, ra.length);
    std::u16string_view sb = std::u16string_view(b.string()).substr(rb.location, rb.length);
    if (sa != sb) return false;
    for (std::size_t i = 0; i < sa.size(); ++i) {
        if (u_isUWhiteSpace(sa[i])) continue;
        if (a.attributes(ra.location + i) != b.attributes(rb.location + i)) return false;
    }
    return true;
}

// Whether markdown reads back as expected. The line's block prefix is written later, so text
// that would form a block on its own is read as the block reader reads such content: behind
// an escaped semicolon that is then dropped.
bool readsBackAs(const std::u16string& markdown, const AttributedString& expected) {
    auto read = InlineMarkdownReader::parse(markdown);
    if (!read) {
        read = InlineMarkdownReader::parse(u"\\;" + markdown);
        if (!read || read->empty()) return false;
        read->deleteCharacters({0, 1});
    }
    return sameUpToWhiteSpace(inlineContent(*read, {0, read->length()}), expected);
}

}  // namespace

std::u16string write(const AttributedString& text, TextRange paragraph,
                     std::span<const InlineRuns::AttributeRun> overlapping) {
    // Most paragraphs are one run of unstyled text.
    if (paragraph.length == 0) return {};
    if (overlapping.size() == 1 && !InlineRuns::hasInlineAttributes(*overlapping.front().attributes)) {
        Writer w;
        w.escaped(std::u16string_view(text.string()).substr(paragraph.location, paragraph.length));
        return std::move(w.out);
    }
    if (auto written = writeTextAndCode(text.string(), paragraph, overlapping)) return std::move(*written);
    std::vector<Run> runs = InlineRuns::makeRuns(text, paragraph, overlapping);
    Writer w = render(runs);
    // Where asterisks of different markers run together, those italic stretches take
    // underscores instead; the delimiter repair makes underscores work inside words too.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<int> spans = italicsInMixedRuns(w);
        if (spans.empty()) break;
        std::sort(spans.begin(), spans.end());
        bool changed = false;
        for (Run& run : runs)
            if (run.italicSpan >= 0 && std::binary_search(spans.begin(), spans.end(), run.italicSpan))
                if (Marker* italic = run.find(Kind::italic); italic && italic->text != u"_") {
                    italic->text.assign(1, u'_');
                    changed = true;
                }
        if (!changed) break;
        w = render(runs);
    }
    // Asterisk italics inside or beside bold asterisks can still pair up differently on
    // reading. Such a paragraph is read back, and written with underscore italics where that
    // is what reads back as the text.
    bool starItalic = false, bold = false;
    for (const Delimiter& d : w.delimiters) {
        starItalic = starItalic || (d.italicSpan >= 0 && d.character == u'*');
        bold = bold || (d.italicSpan < 0 && d.character == u'*');
    }
    // Beside U+FFFE or U+FFFF, which cannot be written as references, the delimiters may not
    // be repairable either: such a paragraph is read back too, and written with one delimiter
    // for every italic stretch where that reads back.
    std::u16string_view whole = std::u16string_view(text.string()).substr(paragraph.location, paragraph.length);
    bool unreferable = !w.delimiters.empty() && std::any_of(whole.begin(), whole.end(), [](char16_t c) { return isUnreferable(c); });
    if ((starItalic && bold) || unreferable) {
        AttributedString expected = inlineContent(text, paragraph);
        if (!readsBackAs(w.out, expected)) {
            for (char16_t delimiter : {u'_', u'*'}) {
                for (Run& run : runs)
                    if (Marker* italic = run.find(Kind::italic)) italic->text.assign(1, delimiter);
                Writer other = render(runs);
                if (readsBackAs(other.out, expected)) return std::move(other.out);
            }
        }
    }
    return std::move(w.out);
}

}  // namespace inkslate::InlineMarkdownWriter
