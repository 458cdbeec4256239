/*
 * Feeds randomly assembled RTF, HTML and appcast text to the importers and the feed parser. Each
 * test lists fragments of one format, joins a random choice of them with stitch(), and runs 3000
 * such documents. For the two text formats expectBlockModel() then checks the imported result. The
 * generators have fixed seeds, so a failing round comes back on the next run, but changing a piece
 * list or the order of random() calls changes the documents that follow.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/feed/Appcast.h"
#include "core/import/RichTextImporter.h"

namespace inkslate {
namespace {

// Random documents stitched from the pieces of each format: whatever comes in, the readers
// answer without crashing, and imported text keeps the block model's promises.
std::string stitch(std::mt19937& random, const std::vector<std::string>& pieces, int count) {
    // The generator is taken by reference so its state moves on between rounds; a copy would
    // repeat the same choices. The list must not be empty, since its size is the divisor.
    std::string out;
    for (int i = 0; i < count; ++i) out += pieces[random() % pieces.size()];
    return out;
}

void expectBlockModel(const AttributedString& text) {
    for (char16_t c : text.string()) {
        // U+E000 to U+E002 are the markers the importer uses internally for check boxes and
        // quotes. One left in the text would show up as a stray character.
        EXPECT_FALSE(c >= 0xE000 && c <= 0xE002);
        // U+FFFC is the placeholder for an embedded object, and images are dropped on import.
        EXPECT_NE(c, 0xFFFC);
        EXPECT_NE(c, u'\r');
    }
    // back() on an empty string is undefined, and a document made only of markup can import as
    // empty text.
    if (!text.empty()) {
        EXPECT_NE(text.string().back(), u'\n');
    }
}

TEST(ImportRobustnessTest, RandomRtfNeverCrashes) {
    // The pieces include unfinished escapes, numbers too large for an int, list numbers with no
    // definition, and \bin lengths that run past the end of the data.
    const std::vector<std::string> pieces = {
        "{", "}", "{\\rtf1 ", "\\", "\\'", "\\'e9", "\\'8", "\\u", "\\u-3913", "\\u99999999999", "\\uc3", "\\uc0",
        "\\b", "\\b0", "\\i", "\\ul", "\\ulnone", "\\strike", "\\highlight1", "\\highlight9", "\\cb2", "\\f1", "\\par",
        "\\line", "\\tab", "\\pard", "\\plain", "\\ls1", "\\ls7", "\\ilvl3", "\\ilvl99", "{\\*\\listtable",
        "{\\list", "{\\listlevel", "\\levelnfc0", "{\\*\\levelmarker \\{disc\\}}", "\\listid1", "{\\*\\listoverridetable",
        "{\\listoverride\\listid1\\ls1}", "{\\fonttbl\\f0\\fmodern Courier;}", "{\\colortbl;\\red255\\green0\\blue0;}",
        "{\\field{\\*\\fldinst{HYPERLINK \"https://a.b\"}}{\\fldrslt x}}", "\\field", "\\fldinst", "\\fldrslt",
        "{\\pict 0102}", "\\bin3 ", "\\bin99999 ", "\\*", "\\~", "\\-", "\\_", "\\\n", "text ", "\xe9", "\xff\xfe", ";",
        "\\ansicpg932 ", "\\ansicpg65001 ", "\\ansicpg9999999 ", "\\\\", "\\{", "\\}", "\xe2\x80", "\\u57344 ?"};
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        // The fixed opening makes the data recognisable as RTF, so a result is required below
        // however broken the rest is. Between 1 and 40 pieces follow.
        std::string rtf = "{\\rtf1\\ansi " + stitch(random, pieces, 1 + static_cast<int>(random() % 40));
        auto text = RichTextImporter::semanticStringFromRTF(rtf);
        ASSERT_TRUE(text) << rtf;
        expectBlockModel(*text);
    }
}

TEST(ImportRobustnessTest, RandomHtmlNeverCrashes) {
    // U+E001 and U+E000 appear here as an entity and as raw UTF-8, so markers that come from the
    // input itself must be removed as well.
    const std::vector<std::string> pieces = {
        "<p>", "</p>", "<ul>", "</ul>", "<ol type=\"i\">", "</ol>", "<li>", "</li>", "<li aria-checked=\"true\">",
        "<input type=\"checkbox\" checked>", "<div class=\"checkbox-off\"></div>", "<blockquote>", "</blockquote>",
        "<h3>", "</h3>", "<b>", "</b>", "<code>", "</code>", "<pre>", "</pre>", "<a href=\"x\">", "<a href=\"\">",
        "</a>", "<u>", "<br>", "<img src=x>", "<span style=\"background:rgb(1,2\">", "<span style=\"font-weight:\">",
        "</span>", "&nbsp;", "&#xE001;", "\xee\x80\x80", "text", " ", "\n", "<table><tr><td>", "</td></tr></table>",
        "<script>", "<!--", "-->", "<", ">", "\xff", "&", "<mark>"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string html = stitch(random, pieces, 1 + static_cast<int>(random() % 40));
        auto text = RichTextImporter::semanticStringFromHTML(html);
        // HTML has no required opening, so even a lone bracket or a stray byte has to give a text.
        ASSERT_TRUE(text) << html;
        expectBlockModel(*text);
    }
}

TEST(ImportRobustnessTest, RandomFeedsNeverCrash) {
    const std::vector<std::string> pieces = {
        "<rss>", "<channel>", "<item>", "</item>", "<title>", "</title>", "<pubDate>", "</pubDate>",
        "Tue, 03 Jun 2025 10:00:00 +0000", "<updater:version>", "</updater:version>", "<enclosure updater:version=\"1\"/>",
        "<description><![CDATA[", "]]>", "</description>", "<![CDATA[\xff]]>", "&amp;", "&bogus;", "<!DOCTYPE x [",
        "<!ENTITY e \"ee\">", "]>", "&e;", "text", "<", "\xc3", "</channel></rss>"};
    std::mt19937 random(9);
    for (int round = 0; round < 3000; ++round) {
        std::string feed = stitch(random, pieces, 1 + static_cast<int>(random() % 30));
        for (const AppcastItem& item : Appcast::parse(feed)) {
            // Notes that are present must hold text, because absence is expressed by the unset
            // optional.
            if (item.notesHTML) {
                EXPECT_FALSE(item.notesHTML->empty());
            }
        }
    }
}

}  // namespace
}  // namespace inkslate
