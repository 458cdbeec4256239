/*
 * Turns an attributed string into plain text that a test can compare as one string. Each paragraph
 * takes its block prefix from the attributes at its first character, then its runs are walked in
 * order and written as an image, as bare text or as bracketed text with flags. The flags keep a
 * fixed order, so the same formatting gives the same output.
 */
#pragma once

#include <cstdio>
#include <string>

#include "core/AttributeKeys.h"
#include "core/BlockInfo.h"
#include "core/BlockType.h"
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
        // An empty paragraph has no character to read attributes from, so it gets the default
        // block.
        BlockInfo info = range.length > 0 ? BlockInfo(text.attributes(range.location)) : BlockInfo();
        out += rawValue(info.type);
        if (info.depth) out += " d" + std::to_string(info.depth);
        if (info.checked) out += " x";
        if (info.codeLanguage) out += " lang=" + *info.codeLanguage;
        out += ":";
        std::size_t end = range.end();
        // The closing newline is cut off, since the dump ends each paragraph's line itself; a
        // paragraph of just a newline shows its prefix alone.
        if (end > range.location && s[end - 1] == u'\n') --end;
        text.enumerateRuns({range.location, end - range.location}, [&](const Attributes& a, TextRange r) {
            std::string flags;
            auto flag = [&](const char* key, const char* name) {
                // An attribute that is present but false is left out like a missing one.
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
            if (auto source = attributeAs<std::string>(a, ikImageSource)) {
                std::string image = "img src=" + *source;
                if (auto alt = attributeAs<std::string>(a, ikImageAlt)) image += " alt=" + *alt;
                if (auto width = attributeAs<double>(a, ikImageWidth)) {
                    char buffer[32];
                    // %g drops trailing zeros, so a width of 320.0 reads w=320.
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

}  // namespace inkslate::testing
