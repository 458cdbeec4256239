#include <gtest/gtest.h>

#include "tests/core/markdown/CodecTestSupport.h"
#include "core/import/RichTextImporter.h"

namespace inkslate {
namespace {

using testing::describe;

std::string fromHTML(const std::string& html) {
    auto text = RichTextImporter::semanticStringFromHTML(html);
    return text ? describe(*text) : "none";
}

std::string fromRTF(const std::string& rtf) {
    auto text = RichTextImporter::semanticStringFromRTF(rtf);
    return text ? describe(*text) : "none";
}

TEST(RichTextImporterTest, HtmlCases) {
    struct Case {
        std::string html;
        std::string expected;
    };
    const Case cases[] = {
        // Check boxes, in the forms different applications paste.
        {R"(<ul><li aria-checked="true"><p><span>Buy milk</span></p></li></ul>)", "checklist x:Buy milk\n"},
        {R"(<ul><li aria-checked="false">Buy milk</li></ul>)", "checklist:Buy milk\n"},
        {R"(<p><input type="checkbox" checked>Eggs</p>)", "checklist x:Eggs\n"},
        {R"(<p><input type="checkbox"> Eggs</p>)", "checklist:Eggs\n"},
        {R"(<ul><li>Outer<ul><li><input type="checkbox">Inner</li></ul></li></ul>)",
         "bullet:Outer\nchecklist d1:Inner\n"},
        {R"(<div><div class="box checkbox-on"> </div>Done</div>)", "checklist x:Done\n"},
        // Quotes: only the first paragraph carries the marker.
        {R"(<blockquote><p>Said</p></blockquote>)", "quote:Said\n"},
        {R"(<blockquote><p>One</p><p>Two</p></blockquote>)", "quote:One\nparagraph:Two\n"},
        // Headings lose the bold their style gives them.
        {R"(<h2><b>Title</b> text</h2>)", "heading2:Title text\n"},
        // Lists.
        {R"(<ul><li>a<ol><li>b</li></ol></li></ul>)", "bullet:a\nordered d1:b\n"},
        {R"(<ol type="a"><li>x</li></ol><ol style="list-style-type: lower-roman"><li>y</li></ol>)",
         "ordered:x\nordered:y\n"},
        {R"(<ul style="list-style-type: disc"><li>d</li></ul><ul style="list-style: hyphen"><li>h</li></ul>)",
         "bullet:d\nbullet:h\n"},
        {"<ul><li>1<ul><li>2<ul><li>3<ul><li>4<ul><li>5<ul><li>6<ul><li>7</li></ul></li></ul></li></ul></li></ul>"
         "</li></ul></li></ul></li></ul>",
         "bullet:1\nbullet d1:2\nbullet d2:3\nbullet d3:4\nbullet d4:5\nbullet d5:6\nbullet d5:7\n"},
        // Code: a paragraph wholly in a fixed-pitch font.
        {R"(<p><code>let x = 1</code></p><pre>a  b
c</pre>)", "code:let x = 1\ncode:a  b\ncode:c\n"},
        {R"(<p>use <code>ls</code> here</p>)", "paragraph:use [ls|c] here\n"},
        // Inline styles, links, underline and highlight.
        {R"(<p><b>B</b><i>I</i><s>S</s><u>U</u><a href="https://x.com/a"><u>L</u></a></p>)",
         "paragraph:[B|b][I|i][S|s][U|u][L|link=https://x.com/a]\n"},
        {R"(<p><span style="font-weight:700;font-style:italic;text-decoration:underline line-through">all</span></p>)",
         "paragraph:[all|b,i,u,s]\n"},
        {R"(<p><span style="background-color:#ffffff">w</span><span style="background:transparent">t</span>)"
         R"~(<span style="background-color: rgb(255, 255, 0)">y</span><mark>m</mark></p>)~",
         "paragraph:wt[ym|m]\n"},
        // Images vanish; no-break spaces become spaces; white space collapses.
        {"<p>a<img src=\"x.png\">b&nbsp;c\n   d</p>", "paragraph:ab c d\n"},
        {"<p>one<br>two</p>", "paragraph:one⏎two\n"},
        // Trailing empty paragraphs are dropped; line breaks alone give an empty text.
        {"<p>x</p><p></p><div><br></div>", "paragraph:x\nparagraph:⏎\n"},
        {"<br><br>", "paragraph:⏎⏎\n"},
        {"", "paragraph:\n"},
        {"<script>alert(1)</script><style>p{}</style><p>kept</p>", "paragraph:kept\n"},
        // Fragments as browsers and document editors put them on the clipboard.
        {"<html><body>\n<!--StartFragment--><h1 style=\"color:red\">Title</h1><p>Some <strong>bold</strong> "
         "text</p><!--EndFragment-->\n</body></html>",
         "heading1:Title\nparagraph:Some [bold|b] text\n"},
        {R"(<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-1"><p dir="ltr">)"
         R"(<span style="font-weight:700;">Plan</span><span style="font-weight:400;"> for </span>)"
         R"(<span style="font-style:italic;">today</span></p></b>)",
         "paragraph:[Plan|b] for [today|i]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fromHTML(c.html), c.expected) << c.html;
}

TEST(RichTextImporterTest, MarkSentinelsPasses) {
    EXPECT_EQ(RichTextImporter::markSentinels(R"(<LI ARIA-CHECKED="TRUE"><p>x)"),
              "<LI ARIA-CHECKED=\"TRUE\"><p>\uE001x");
    EXPECT_EQ(RichTextImporter::markSentinels(R"(<div class="a checkbox-off b"></div>)"), "\uE000");
    EXPECT_EQ(RichTextImporter::markSentinels(R"(<input TYPE="checkbox" data-x="Checked">)"), "\uE001");
    EXPECT_EQ(RichTextImporter::markSentinels("<blockquote class=q>\n <p>q"), "<blockquote class=q>\n <p>\uE002q");
}

const std::string rtfHeader =
    R"({\rtf1\ansi\ansicpg1252\cocoartf2761{\fonttbl\f0\fswiss\fcharset0 Helvetica;\f1\fnil\fcharset0 Menlo-Regular;})"
    R"({\colortbl;\red255\green255\blue255;\red255\green255\blue0;\red255\green251\blue250;})";

TEST(RichTextImporterTest, RtfCases) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {R"(\f0 Plain \b bold\b0  \i it\i0  \ul un\ulnone  \strike st\strike0 \par})",
         "paragraph:Plain [bold|b] [it|i] [un|u] [st|s]\n"},
        {R"({\highlight2 hi} {\cb1 white} {\cb3 nearly}\par})", "paragraph:[hi|m] white nearly\n"},
        {R"(caf\'e9 \u8364? \uc2\u8226 xy end\line next\par})", "paragraph:café € • end⏎next\n"},
        // A fixed-pitch font makes no code in RTF.
        {R"({\f1 let x = 1}\par})", "paragraph:let x = 1\n"},
        {R"({\field{\*\fldinst{HYPERLINK "https://example.com/"}}{\fldrslt{\ul link}}} after\par})",
         "paragraph:[link|link=https://example.com/] after\n"},
        {R"(one\par two\
three\par\par\par})", "paragraph:one\nparagraph:two\nparagraph:three\n"},
        // Private-use markers at the start of a paragraph; elsewhere they vanish.
        {R"(\u57345 ? done\par \u57346 ?quoted\par a\u57344 ?b\par})", "checklist x:done\nquote:quoted\nparagraph:ab\n"},
        {R"({\*\generator Cocoa;}{\info{\title T}}{\pict\pngblip 89504e47}x\par})", "paragraph:x\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fromRTF(rtfHeader + c.body), c.expected) << c.body;
}

TEST(RichTextImporterTest, RtfListLevelsFromTheListTable) {
    std::string rtf = rtfHeader +
        R"({\*\listtable{\list\listtemplateid1\listhybrid{\listlevel\levelnfc23\levelnfcn23{\*\levelmarker \{disc\}})"
        R"({\leveltext\leveltemplateid1\'01\uc0\u8226 ;}{\levelnumbers;}}{\listlevel\levelnfc0{\*\levelmarker \{decimal\}})"
        R"({\leveltext\'02\'01.;}{\levelnumbers\'01;}}{\listname ;}\listid1}})"
        R"({\*\listoverridetable{\listoverride\listid1\listoverridecount0\ls1}})"
        R"(\pard\ls1\ilvl0 {\listtext\t\u8226 \t}One\
\ls1\ilvl1 {\listtext\t1.\t}Two\
\pard Plain\par})";
    EXPECT_EQ(fromRTF(rtf), "bullet:One\nordered d1:Two\nparagraph:Plain\n");
}

// Both arise from ordinary pasted data and once ended the process.
TEST(RichTextImporterTest, HostileShapesImportWithoutCrashing) {
    // A list level whose marker text holds no "{".
    EXPECT_EQ(fromRTF(R"({\rtf1{\*\listtable{\list{\listlevel{\levelmarker x}}\listid7}})"
                      R"({\*\listoverridetable{\listoverride\listid7\ls1}}\pard\ls1 Item\par})"),
              "bullet:Item\n");
    // Valid HTML nested far deeper than the call stack allows recursion.
    std::string nested;
    for (int i = 0; i < 15000; ++i) nested += "<div>";
    nested += "deep";
    for (int i = 0; i < 15000; ++i) nested += "</div>";
    EXPECT_EQ(fromHTML(nested), "paragraph:deep\n");
}

TEST(RichTextImporterTest, RtfdAndRejectedData) {
    EXPECT_EQ(fromRTF(std::string("rtfd\0\0\0\x03TXT.rtf\0", 17) + R"({\rtf1\ansi hello\par})" + "\x01\x02"),
              "paragraph:hello\n");
    EXPECT_EQ(fromRTF("plain text"), "none");
    EXPECT_EQ(fromRTF(""), "none");
}

}  // namespace
}  // namespace inkslate
