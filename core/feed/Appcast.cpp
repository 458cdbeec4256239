/*
 * Turns the bytes of an update feed into release items with expat. parse first repairs ill-formed
 * UTF-8 inside CDATA blocks, then lets expat call a ParserDelegate, which gathers the character
 * data and, at an end tag it knows, stores the trimmed text in the item being built. An item joins
 * the result at its own end tag, so one cut short by a syntax error is dropped. The date formatter
 * is the one piece of changing state that calls share, and a mutex guards it.
 */
#include "core/feed/Appcast.h"

#include <expat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>

#include "platform/Utf.h"

namespace inkslate::Appcast {

namespace {

const std::string versionName = std::string(frameworkPrefix) + "version";
const std::string shortVersionName = std::string(frameworkPrefix) + "shortVersionString";
const std::string notesLinkName = std::string(frameworkPrefix) + "releaseNotesLink";

// Works on one UTF-16 unit at a time. That suffices because the characters it accepts lie below
// U+10000, so half of a surrogate pair is never taken for white space. The category test also
// covers the no-break space, U+00A0.
bool isWhiteSpaceOrNewline(char16_t c) {
    return c == u'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

std::string trimmed(const std::string& text) {
    std::u16string wide = utf16(text);
    std::size_t start = 0, end = wide.size();
    while (start < end && isWhiteSpaceOrNewline(wide[start])) ++start;
    while (end > start && isWhiteSpaceOrNewline(wide[end - 1])) --end;
    if (start == 0 && end == wide.size()) return text;
    return utf8(std::u16string_view(wide).substr(start, end - start));
}

// Whether the XML declaration at the start of bytes names an encoding other than UTF-8, or
// a UTF-16 byte order mark starts them. Such a feed is decoded by the parser alone.
bool declaresOtherEncoding(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!bytes.starts_with("<?xml")) return false;
    std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return false;
    std::size_t open = declaration.find_first_of("\"'", at);
    if (open == std::string_view::npos) return false;
    // The closing quote must be the same character as the opening one. From encoding='ISO-8859-1'
    // the name becomes "iso-8859-1" and the answer is true.
    std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos) return false;
    std::string name(declaration.substr(open + 1, close - open - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name != "utf-8" && name != "utf8";
}

// A CDATA block's bytes are taken as UTF-8 with ill-formed sequences replaced; the XML parser
// itself would stop at them, so they are repaired before it sees them. A feed that declares
// another encoding is left alone: its blocks are decoded by that encoding, as its other text is.
std::string withRepairedCdata(std::string_view bytes) {
    if (isValidUtf8(bytes) || declaresOtherEncoding(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t position = 0;
    for (;;) {
        std::size_t open = bytes.find("<![CDATA[", position);
        if (open == std::string_view::npos) break;
        std::size_t contentStart = open + 9;
        std::size_t close = bytes.find("]]>", contentStart);
        // An unterminated block runs to the end of the bytes; position then equals the size, and
        // the next search ends the loop.
        if (close == std::string_view::npos) close = bytes.size();
        out.append(bytes.substr(position, contentStart - position));
        out.append(utf8(utf16(bytes.substr(contentStart, close - contentStart))));
        // The block's end marker is left for the next append, so everything between blocks is
        // copied byte for byte.
        position = close;
    }
    out.append(bytes.substr(position));
    return out;
}

// Receives expat's events in document order. current is set only between an item's start and end
// tags, which keeps the channel's own title and description out of the result.
struct ParserDelegate {
    std::vector<AppcastItem> items;
    std::optional<AppcastItem> current;
    std::string text;

    void startElement(const char* name, const char** attributes) {
        // Starting over at each start tag keeps the indentation between elements out of the next
        // element's text.
        text.clear();
        if (std::strcmp(name, "item") == 0) {
            current = AppcastItem{};
        } else if (std::strcmp(name, "enclosure") == 0 && attributes[0] && current) {
            // expat passes names and values in turn, closed by a null name. Attributes only fill
            // what is still missing, while a child element of the same name overwrites in
            // endElement, so a nonempty version element wins whichever comes first.
            for (const char** attribute = attributes; attribute[0]; attribute += 2) {
                if (attribute[0] == versionName && current->version.empty()) current->version = attribute[1];
                if (attribute[0] == shortVersionName && !current->shortVersion) current->shortVersion = attribute[1];
            }
        }
    }

    void endElement(const char* name) {
        if (std::strcmp(name, "item") == 0) {
            if (current) items.push_back(std::move(*current));
            current.reset();
            return;
        }
        if (!current) return;
        std::string value = trimmed(text);
        if (std::strcmp(name, "title") == 0) {
            current->title = value;
        } else if (name == versionName) {
            current->version = value;
        } else if (name == shortVersionName) {
            current->shortVersion = value;
        } else if (std::strcmp(name, "pubDate") == 0) {
            current->date = parseDate(value);
        } else if (std::strcmp(name, "description") == 0) {
            current->notesHTML = value.empty() ? std::nullopt : std::optional<std::string>(value);
        } else if (name == notesLinkName) {
            current->notesLink = Url::parse(value);
        }
    }
};

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text) {
    static std::mutex mutex;
    // ICU formatters change internal state while parsing, so the single shared one is used only
    // under the mutex.
    static std::unique_ptr<icu::SimpleDateFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss Z"),
                                                            icu::Locale("en_US_POSIX"), status);
        made->setLenient(false);
        return made;
    }();
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate date;
    {
        std::lock_guard lock(mutex);
        date = formatter->parse(input, position);
    }
    // Parsing may stop early and still succeed, so the position must have reached the end: a valid
    // date followed by other text is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length() || input.isEmpty()) return std::nullopt;
    // UDate counts milliseconds since 1970 in UTC: "Tue, 03 Jun 2025 10:00:00 +0000" gives
    // 1748944800000, and the same text with +0200 two hours less.
    auto millis = std::chrono::milliseconds(static_cast<std::int64_t>(date));
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(millis));
}

std::vector<AppcastItem> parse(std::string_view bytes) {
    std::string input = withRepairedCdata(bytes);
    ParserDelegate delegate;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return {};
    // Parameter entities and external subsets are never read; without an external-entity
    // handler expat loads nothing from outside the bytes, and its amplification limits stop
    // entity expansion bombs.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(parser, &delegate);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<ParserDelegate*>(data)->startElement(name, attributes);
        },
        [](void* data, const XML_Char* name) { static_cast<ParserDelegate*>(data)->endElement(name); });
    // expat may deliver one run of text in several pieces, so they are appended here and read only
    // at the end tag.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* characters, int length) {
        static_cast<ParserDelegate*>(data)->text.append(characters, static_cast<std::size_t>(length));
    });
    // The status is not looked at: after a syntax error expat calls no more handlers, and the
    // items already finished stand.
    XML_Parse(parser, input.data(), static_cast<int>(input.size()), XML_TRUE);
    XML_ParserFree(parser);
    return std::move(delegate.items);
}

}  // namespace inkslate::Appcast
