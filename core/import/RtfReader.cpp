/*
 * Parses RTF bytes in one pass into text with import attributes, driven by a stack of group
 * states: an opening brace copies the current state, a closing one returns to the outer state.
 * Control words change the state on top, and characters go where its destination says: into the
 * paragraph, a table being built, a field instruction or nowhere. Font, colour and list tables
 * must come before the text that uses them, because they are looked up when text or a paragraph is
 * emitted. Finished paragraphs move from paragraph_ to out_.
 */
#include "core/import/RtfReader.h"

#include <unicode/ucnv.h>

#include <cctype>
#include <algorithm>
#include <charconv>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "core/import/ImportedText.h"
#include "platform/Utf.h"

namespace inkslate::RtfReader {

namespace {

// Tells Reader::text what to do with the characters of a group. Nested groups inherit it through
// the copied State, so skipping a group skips its subgroups too.
enum class Destination {
    Text,
    Skip,
    Picture,
    FontTable,
    ColorTable,
    ListTable,
    LevelMarker,
    ListOverrideTable,
    FieldInstruction,
};

// Formatting and destination of one open group. Copying it on "{" and dropping it on "}" undoes
// whatever the group changed.
struct State {
    Destination destination = Destination::Text;
    bool bold = false;
    bool italic = false;
    std::int64_t underline = 0;
    std::int64_t strikethrough = 0;
    int highlight = 0;   // colour table index; 0 = none
    int background = 0;  // colour table index; 0 = none
    int font = -1;
    int unicodeSkip = 1;
    int listOverride = 0;
    int listLevel = 0;
    std::optional<Url> link;
};

struct Font {
    std::string name;
    bool modern = false;
    bool fixedPitch = false;
};

// A given component clears automatic; an entry that is just ";" stays automatic, and colourAt
// treats it as no colour.
struct Colour {
    int red = 0, green = 0, blue = 0;
    bool automatic = true;
};

// One open \field group. depth is the size of the state stack inside it, by which closeGroup
// recognises its end; link is filled when the instruction group closes and read by \fldrslt.
struct Field {
    std::size_t depth;
    std::string instruction;
    std::optional<Url> link;
};

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// RichTextImporter::normalize looks for "decimal", "alpha" and "roman" in these names to tell
// ordered lists from bullets. Numbers not listed count as decimal.
std::string formatOfNumbering(int nfc) {
    switch (nfc) {
    case 0: return "{decimal}";
    case 1: return "{upper-roman}";
    case 2: return "{lower-roman}";
    case 3: return "{upper-alpha}";
    case 4: return "{lower-alpha}";
    case 23: return "{disc}";
    case 255: return "{none}";
    default: return "{decimal}";
    }
}

// The address of a HYPERLINK field instruction ("HYPERLINK \"https://…\"" with switches).
std::optional<Url> hyperlinkTarget(const std::string& instruction) {
    // Lowering keeps the length, so the position also fits the original, whose case the address
    // must keep; 9 is the length of "hyperlink".
    std::size_t at = lowered(instruction).find("hyperlink");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = instruction.substr(at + 9);
    std::size_t open = rest.find('"');
    std::string target;
    if (open != std::string::npos) {
        std::size_t close = rest.find('"', open + 1);
        target = rest.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    } else {
        std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string::npos) return std::nullopt;
        target = rest.substr(start, rest.find_first_of(" \t", start) - start);
    }
    return Url::parse(target);
}

// Good for one run, which moves the result out. It borrows the bytes, which must outlive it, and
// owns converter_.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    ~Reader() {
        if (converter_) ucnv_close(converter_);
    }

    AttributedString run() {
        // This base state lies below the document's own group and is not popped, so state() has an
        // entry throughout the run.
        states_.push_back(State{});
        std::size_t i = 0;
        while (i < bytes_.size() && !finished_) {
            char c = bytes_[i];
            if (c == '{') {
                flushBytes();
                states_.push_back(states_.back());
                skipRemaining_ = 0;
                ++i;
            } else if (c == '}') {
                flushBytes();
                closeGroup();
                skipRemaining_ = 0;
                ++i;
            } else if (c == '\\') {
                i = controlAt(i);
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    // High bytes are collected rather than decoded one by one, since a character
                    // of a double-byte code page can span two of them.
                    if (!consumeFallback()) pendingBytes_.push_back(c);
                } else {
                    flushBytes();
                    if (!consumeFallback()) text(std::u16string(1, static_cast<char16_t>(c)));
                }
                ++i;
            }
        }
        // Text after the last \par still becomes a paragraph, without a line feed.
        flushBytes();
        endParagraph(false);
        return std::move(out_);
    }

private:
    State& state() { return states_.back(); }

    bool consumeFallback() {
        if (skipRemaining_ <= 0) return false;
        --skipRemaining_;
        return true;
    }

    void closeGroup() {
        Destination ending = state().destination;
        // A font entry in its own group may end without ";". If the ";" came first, finishFont has
        // nothing left to do.
        if (ending == Destination::FontTable && states_.size() >= 2 &&
            states_[states_.size() - 2].destination == Destination::FontTable) {
            finishFont();
        }
        // Compared before the pop, to match how depth was recorded: a field opened at stack size 3
        // ends when a group closes at size 3.
        if (!fields_.empty() && fields_.back().depth == states_.size()) fields_.pop_back();
        if (states_.size() > 1) states_.pop_back();
        // The document group has closed: what follows is not RTF (an RTFD's other files).
        if (states_.size() == 1) finished_ = true;
        // Groups nested in the instruction share its destination, so the address is parsed when
        // the outermost of them closes and the instruction is complete.
        if (ending == Destination::FieldInstruction && !fields_.empty() &&
            state().destination != Destination::FieldInstruction) {
            fields_.back().link = hyperlinkTarget(fields_.back().instruction);
        }
    }

    // Handles the control word or symbol at i; answers the position after it.
    std::size_t controlAt(std::size_t i) {
        std::size_t j = i + 1;
        if (j >= bytes_.size()) return j;
        char c = bytes_[j];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            // \'hh gives one byte in the code page. It joins the pending bytes without a flush, so
            // two in a row can decode as one double-byte character. Without two hex digits, just
            // the \' itself is dropped.
            if (c == '\'') {
                if (j + 2 < bytes_.size() + 0 && std::isxdigit(static_cast<unsigned char>(bytes_[j + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(bytes_[j + 2]))) {
                    int value = 0;
                    std::from_chars(bytes_.data() + j + 1, bytes_.data() + j + 3, value, 16);
                    if (!consumeFallback()) pendingBytes_.push_back(static_cast<char>(value));
                    return j + 3;
                }
                return j + 1;
            }
            flushBytes();
            switch (c) {
            case '\\': case '{': case '}':
                if (!consumeFallback()) text(std::u16string(1, static_cast<char16_t>(c)));
                break;
            case '~': if (!consumeFallback()) text(u"\u00A0"); break;
            case '_': if (!consumeFallback()) text(u"\u2011"); break;
            // Remembered for the next control word, whose destination is skipped if it is not one
            // handled here.
            case '*': starred_ = true; break;
            case '\r': case '\n': endParagraph(true); break;
            default: break;
            }
            return j + 1;
        }
        std::size_t start = j;
        while (j < bytes_.size() && std::isalpha(static_cast<unsigned char>(bytes_[j])) && j - start < 32) ++j;
        std::string word(bytes_.substr(start, j - start));
        bool hasParameter = false;
        long parameter = 0;
        std::size_t numberStart = j;
        if (j < bytes_.size() && (bytes_[j] == '-' || std::isdigit(static_cast<unsigned char>(bytes_[j])))) {
            ++j;
            while (j < bytes_.size() && std::isdigit(static_cast<unsigned char>(bytes_[j])) && j - numberStart < 11) ++j;
            std::string_view digits = bytes_.substr(numberStart, j - numberStart);
            if (digits != "-") {
                hasParameter = true;
                std::from_chars(digits.data(), digits.data() + digits.size(), parameter);
            }
        }
        // One space after a control word is its delimiter and not text; a second one is text.
        if (j < bytes_.size() && bytes_[j] == ' ') ++j;
        if (word != "u" && word != "bin") flushBytes();
        // The data may hold braces and backslashes that must not be read as RTF. A length past the
        // end stops at the end.
        if (word == "bin" && hasParameter && parameter > 0) {
            // Binary data: skipped whole.
            return std::min(bytes_.size(), j + static_cast<std::size_t>(parameter));
        }
        controlWord(word, hasParameter, parameter);
        return j;
    }

    void controlWord(const std::string& word, bool hasParameter, long parameter) {
        bool starred = std::exchange(starred_, false);
        State& s = state();
        // \b and \b1 switch bold on, \b0 switches it off; the other toggles work alike.
        bool on = !hasParameter || parameter != 0;
        Destination d = s.destination;

        if (d == Destination::FontTable) {
            // Starts a fresh entry, which the following words and the name text fill in.
            if (word == "f") {
                fontNumber_ = static_cast<int>(parameter);
                fonts_[fontNumber_] = Font{};
            } else if (word == "fmodern") {
                fonts_[fontNumber_].modern = true;
            } else if (word == "fprq") {
                fonts_[fontNumber_].fixedPitch = parameter == 1;
            } else if (starred || word == "panose" || word == "falt") {
                s.destination = Destination::Skip;
            }
            return;
        }
        if (d == Destination::ColorTable) {
            if (word == "red") colour_.red = static_cast<int>(parameter), colour_.automatic = false;
            if (word == "green") colour_.green = static_cast<int>(parameter), colour_.automatic = false;
            if (word == "blue") colour_.blue = static_cast<int>(parameter), colour_.automatic = false;
            return;
        }
        // Words here act on the last list and its last level, so they must arrive in the order
        // \list, \listlevel, then the level's format.
        if (d == Destination::ListTable) {
            if (word == "list") {
                lists_.emplace_back();
            } else if (word == "listlevel" && !lists_.empty()) {
                lists_.back().levels.push_back("{decimal}");
            } else if ((word == "levelnfc" || word == "levelnfcn") && !lists_.empty() && !lists_.back().levels.empty()) {
                lists_.back().levels.back() = formatOfNumbering(static_cast<int>(parameter));
            } else if (word == "levelmarker") {
                // The marker text replaces the number format: "{\levelmarker \{disc\}}" clears
                // "{decimal}" and then collects "{disc}". Tested before starred, so that
                // \*\levelmarker is read as well.
                s.destination = Destination::LevelMarker;
                if (!lists_.empty() && !lists_.back().levels.empty()) lists_.back().levels.back().clear();
            } else if (word == "listid" && !lists_.empty()) {
                lists_.back().id = parameter;
            } else if (starred || word == "leveltext" || word == "levelnumbers" || word == "listname") {
                s.destination = Destination::Skip;
            }
            return;
        }
        if (d == Destination::ListOverrideTable) {
            // \listid has to come before \ls in an override, since \ls n maps n to the id seen
            // last.
            if (word == "listid") overrideListId_ = parameter;
            if (word == "ls") overrides_[parameter] = overrideListId_;
            return;
        }
        // Ignored content may hold words that would switch the destination and bring its text
        // back, so they stop here.
        if (d == Destination::Skip || d == Destination::Picture || d == Destination::LevelMarker) return;

        // Destinations.
        if (word == "fonttbl") { s.destination = Destination::FontTable; return; }
        if (word == "colortbl") { s.destination = Destination::ColorTable; colour_ = Colour{}; return; }
        if (word == "listtable") { s.destination = Destination::ListTable; return; }
        if (word == "listoverridetable") { s.destination = Destination::ListOverrideTable; return; }
        if (word == "field") {
            fields_.push_back(Field{states_.size(), {}, std::nullopt});
            return;
        }
        if (word == "fldinst") { s.destination = Destination::FieldInstruction; return; }
        if (word == "fldrslt") {
            // The link becomes part of the group's state, so nested groups inherit it and it ends
            // with the result group. It is known only if the instruction group has closed by now.
            if (!fields_.empty()) s.link = fields_.back().link;
            return;
        }
        if (word == "pict" || word == "NeXTGraphic") {
            if (d == Destination::Text) text(u"\uFFFC");
            s.destination = Destination::Picture;
            return;
        }
        // listtext and pntext hold the list marker written out as text; endParagraph makes its
        // own, so reading them would double it. nonshppict repeats a picture in another format.
        static const char* skipped[] = {"info", "stylesheet", "header", "headerl", "headerr", "headerf", "footer",
                                        "footerl", "footerr", "footerf", "footnote", "listtext", "pntext", "pn",
                                        "object", "xe", "tc", "nonshppict", "themedata", "colorschememapping",
                                        "latentstyles", "datastore", "xmlnstbl", "rsidtbl", "generator"};
        for (const char* name : skipped) {
            if (word == name) {
                s.destination = Destination::Skip;
                return;
            }
        }
        // \* marks a destination that a reader may ignore if it does not know it. Those handled
        // above were caught before this test, and shppict is let through for the picture inside
        // it.
        if (starred && word != "shppict") {
            s.destination = Destination::Skip;
            return;
        }
        if (d == Destination::FieldInstruction) return;

        // Document properties.
        if (word == "ansicpg" && hasParameter) {
            // \ansicpg1252 opens "windows-1252"; a code page that ICU cannot open leaves the
            // converter as it was.
            openConverter("windows-" + std::to_string(parameter));
            return;
        }
        // Character formatting.
        if (word == "b") s.bold = on;
        else if (word == "i") s.italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "uldash" || word == "uldashd" ||
                 word == "ulth" || word == "ulw" || word == "ulwave" || word == "uldashdd" || word == "ulhwave") {
            s.underline = on ? 1 : 0;
        } else if (word == "ulnone") s.underline = 0;
        else if (word == "strike" || word == "striked") s.strikethrough = on ? 1 : 0;
        else if (word == "highlight") s.highlight = static_cast<int>(parameter);
        else if (word == "cb" || word == "chcbpat") s.background = static_cast<int>(parameter);
        else if (word == "f") s.font = static_cast<int>(parameter);
        else if (word == "plain") {
            s.bold = s.italic = false;
            s.underline = s.strikethrough = 0;
            s.highlight = s.background = 0;
            s.font = -1;
        }
        // Paragraph formatting.
        else if (word == "pard") s.listOverride = 0, s.listLevel = 0;
        else if (word == "ls") s.listOverride = static_cast<int>(parameter);
        else if (word == "ilvl") s.listLevel = static_cast<int>(std::clamp<long>(parameter, 0, 8));
        else if (word == "uc") s.unicodeSkip = static_cast<int>(std::clamp<long>(parameter, 0, 16));
        else if (word == "u" && hasParameter) {
            flushBytes();
            long unit = parameter < 0 ? parameter + 65536 : parameter;
            text(std::u16string(1, static_cast<char16_t>(unit & 0xFFFF)));
            skipRemaining_ = s.unicodeSkip;
        }
        // Special characters and breaks.
        else if (word == "par" || word == "sect" || word == "page" || word == "row" || word == "cell") endParagraph(true);
        else if (word == "line") text(u"\u2028");
        else if (word == "tab") text(u"\t");
        else if (word == "emdash") text(u"\u2014");
        else if (word == "endash") text(u"\u2013");
        else if (word == "bullet") text(u"\u2022");
        else if (word == "lquote") text(u"\u2018");
        else if (word == "rquote") text(u"\u2019");
        else if (word == "ldblquote") text(u"\u201C");
        else if (word == "rdblquote") text(u"\u201D");
    }

    void openConverter(const std::string& name) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(name.c_str(), &status);
        if (U_FAILURE(status) || !converter) return;
        // The old converter is closed only after the new one has opened, so a failed open keeps it
        // usable.
        if (converter_) ucnv_close(converter_);
        converter_ = converter;
    }

    // Decodes the bytes collected from \'hh escapes and raw 8-bit text in the code page.
    void flushBytes() {
        if (pendingBytes_.empty()) return;
        std::string bytes = std::move(pendingBytes_);
        pendingBytes_.clear();
        // Input that declared no usable code page is read as windows-1252.
        if (!converter_) openConverter("windows-1252");
        std::u16string decoded;
        if (converter_) {
            UErrorCode status = U_ZERO_ERROR;
            // Drops any state left by an incomplete character at the end of the previous bytes.
            ucnv_reset(converter_);
            decoded.resize(bytes.size() * 2 + 2);
            int32_t length = ucnv_toUChars(converter_, reinterpret_cast<UChar*>(decoded.data()),
                                           static_cast<int32_t>(decoded.size()), bytes.data(),
                                           static_cast<int32_t>(bytes.size()), &status);
            decoded.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        }
        // If nothing could be decoded, each byte becomes the code point of the same number: 0xE9
        // gives U+00E9.
        if (decoded.empty()) {
            for (char b : bytes) decoded.push_back(static_cast<char16_t>(static_cast<unsigned char>(b)));
        }
        text(decoded);
    }

    // Hands decoded characters to the current destination. Only Text reaches the paragraph, with
    // the formatting in force at this moment, so later changes do not alter it.
    void text(const std::u16string& content) {
        State& s = state();
        switch (s.destination) {
        case Destination::Text:
            break;
        case Destination::FontTable:
            for (char16_t c : content) {
                if (c == u';') {
                    finishFont();
                } else if (fontNumber_ >= 0) {
                    fonts_[fontNumber_].name += static_cast<char>(c < 0x80 ? c : '?');
                }
            }
            return;
        case Destination::ColorTable:
            for (char16_t c : content) {
                if (c == u';') {
                    // The position in colours_ is the index that \highlight and \cb use, so an
                    // empty entry must be pushed too; a leading ";" fills index 0.
                    colours_.push_back(colour_);
                    colour_ = Colour{};
                }
            }
            return;
        case Destination::LevelMarker:
            if (!lists_.empty() && !lists_.back().levels.empty()) lists_.back().levels.back() += utf8(content);
            return;
        case Destination::FieldInstruction:
            if (!fields_.empty()) fields_.back().instruction += utf8(content);
            return;
        default:
            return;
        }
        paragraph_.append(content, attributesOf(s));
    }

    // Settles whether the current font is fixed pitch, by its name, \fmodern or \fprq1; "Courier
    // New" matches "courier". Resetting fontNumber_ makes a second call for the same entry do
    // nothing.
    void finishFont() {
        if (fontNumber_ < 0) return;
        Font& font = fonts_[fontNumber_];
        std::string name = lowered(font.name);
        for (const char* mono : {"courier", "menlo", "monaco", "consolas", "mono", "code"}) {
            if (name.find(mono) != std::string::npos) font.fixedPitch = true;
        }
        if (font.modern) font.fixedPitch = true;
        fontNumber_ = -1;
    }

    // Index 0, an index past the table and an automatic entry all mean no colour.
    std::optional<ImportedText::Rgba> colourAt(int index) const {
        if (index <= 0 || static_cast<std::size_t>(index) >= colours_.size() || colours_[index].automatic) {
            return std::nullopt;
        }
        const Colour& c = colours_[index];
        return ImportedText::Rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1};
    }

    Attributes attributesOf(const State& s) const {
        Attributes attributes;
        if (s.bold) attributes[ImportedText::bold] = true;
        if (s.italic) attributes[ImportedText::italic] = true;
        if (auto font = fonts_.find(s.font); font != fonts_.end() && font->second.fixedPitch) {
            attributes[ImportedText::fixedPitch] = true;
        }
        if (s.underline) attributes[ImportedText::underline] = s.underline;
        if (s.strikethrough) attributes[ImportedText::strikethrough] = s.strikethrough;
        // \highlight wins over \cb and \chcbpat, which are used when it gives no colour.
        auto background = colourAt(s.highlight);
        if (!background) background = colourAt(s.background);
        if (background) attributes[ImportedText::background] = background->text();
        if (s.link) attributes[linkAttributeKey] = *s.link;
        return attributes;
    }

    // Completes paragraph_ and moves it to out_. The list settings are those in force at this
    // point, not at the paragraph's start. With a line feed an empty paragraph is kept too, which
    // preserves blank lines.
    void endParagraph(bool withLineFeed) {
        const State& s = state();
        if (!withLineFeed && paragraph_.empty()) return;
        Attributes paragraphStyle;
        if (s.listOverride != 0) {
            // Two steps lead to the list: overrides_ turns the \ls number into a list id, and that
            // id is looked up in lists_.
            auto listId = overrides_.find(s.listOverride);
            const List* list = nullptr;
            for (const List& candidate : lists_) {
                if (listId != overrides_.end() && candidate.id == listId->second) list = &candidate;
            }
            std::string joined;
            // Builds from the outermost level in: \ilvl1 with levels {decimal} and {disc} gives
            // "{decimal}\n{disc}", which normalize reads as a bullet at depth 1. Levels without a
            // known format count as {disc}.
            for (int level = 0; level <= s.listLevel; ++level) {
                std::string format = list && static_cast<std::size_t>(level) < list->levels.size() &&
                                             !list->levels[level].empty()
                                         ? list->levels[level]
                                         : "{disc}";
                joined += (level ? "\n" : "") + format;
            }
            paragraphStyle[ImportedText::textLists] = joined;
            // The innermost level's format decides; a marker format need not hold a "{".
            bool ordered = joined.substr(joined.rfind('\n') + 1).find("decimal") != std::string::npos;
            // normalize strips this marker again and relies on the tab at either end to find it.
            paragraph_.insert(AttributedString(ordered ? u"\t1.\t" : u"\t\u2022\t"), 0);
        }
        // Added before the paragraph style is applied, so that the style covers the line feed too.
        if (withLineFeed) paragraph_.append(u"\n", {});
        if (!paragraphStyle.empty() && !paragraph_.empty()) {
            paragraph_.addAttributes(paragraphStyle, {0, paragraph_.length()});
        }
        out_.append(paragraph_);
        paragraph_ = AttributedString();
    }

    // id is what \listid gave; levels[n] is the marker format for \ilvl n.
    struct List {
        long id = 0;
        std::vector<std::string> levels;
    };

    std::string_view bytes_;
    std::vector<State> states_;
    AttributedString out_;
    AttributedString paragraph_;
    std::string pendingBytes_;
    // Owned; opened by \ansicpg or on the first flush.
    UConverter* converter_ = nullptr;
    int skipRemaining_ = 0;
    bool starred_ = false;
    bool finished_ = false;
    std::map<int, Font> fonts_;
    // The font entry being filled; -1 between entries.
    int fontNumber_ = -1;
    std::vector<Colour> colours_;
    Colour colour_;
    std::vector<List> lists_;
    std::map<long, long> overrides_;
    long overrideListId_ = 0;
    // Open fields, innermost last, since a field can hold another.
    std::vector<Field> fields_;
};

}  // namespace

// Leading whitespace is allowed, but anything else before the header gives nullopt, after which
// the importer tries rtfInsideRtfd.
std::optional<AttributedString> read(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[start]))) ++start;
    if (bytes.substr(start, 5) != "{\\rtf") return std::nullopt;
    return Reader(bytes.substr(start)).run();
}

// The result points into bytes and runs to their end. Reader stops when the document group closes,
// so data after it needs no cutting off.
std::optional<std::string_view> rtfInsideRtfd(std::string_view bytes) {
    std::size_t at = bytes.find("{\\rtf");
    if (at == std::string_view::npos) return std::nullopt;
    return bytes.substr(at);
}

}  // namespace inkslate::RtfReader
