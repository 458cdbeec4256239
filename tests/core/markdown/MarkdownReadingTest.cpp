/*
 * Markdown goes through MarkdownCodec and the result is compared with an expectation: mostly a
 * compact text form made by describe, listed in tables of cases that expectReads runs through.
 * Where the reader recognises syntax by hand, a second and slower reading acts as judge: random
 * lines from a fixed seed go to both the reader and a regular expression, or to both the quick
 * inline path and the parser, and the two must agree. The remaining tests cover plain text
 * extraction, very deep nesting, reading on several threads and reading piece by piece. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockInfo.h"
#include "core/markdown/InlineMarkdownReader.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/IcuRegex.h"
#include "platform/Utf.h"
#include "tests/core/markdown/CodecTestSupport.h"

using namespace inkslate;
using inkslate::testing::describe;

namespace {

// In expected, each paragraph is one line: block type, depth or other details, a colon, then the
// text. A styled run is written [text|styles], so "**a *b***" becomes "paragraph:[a |b][b|b,i]\n".
struct ReadCase {
    const char* markdown;
    const char* expected;
};

// The count is passed separately because the array arrives as a bare pointer. EXPECT_EQ lets the
// loop go on after a mismatch, so one run reports every failing case, each with its Markdown.
void expectReads(const ReadCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(describe(MarkdownCodec::attributedString(cases[i].markdown)), cases[i].expected)
            << "reading: " << cases[i].markdown;
}

}  // namespace

// One final line end closes the last paragraph and a second one opens an empty paragraph, so "a\n"
// has one paragraph and "a\n\n" has two. CR, CR LF and U+2029 end a line just as LF does.
TEST(MarkdownReading, LinesAndLineEnds) {
    const ReadCase cases[] = {
        {"", "paragraph:\n"},
        {"a\n", "paragraph:a\n"},
        {"a\n\n", "paragraph:a\nparagraph:\n"},
        {"a\r\nb\r\n", "paragraph:a\nparagraph:b\n"},
        {"a\rb\xE2\x80\xA9" "c", "paragraph:a\nparagraph:b\nparagraph:c\n"},
        {"a\n\n\nb", "paragraph:a\nparagraph:\nparagraph:\nparagraph:b\n"},
    };
    expectReads(cases, std::size(cases));
    // describe shows an empty text as one empty paragraph, so only this check proves that no
    // character was produced.
    EXPECT_TRUE(MarkdownCodec::attributedString("").empty());
}

// Ill-formed UTF-8 reads as U+FFFD, one for each maximal ill-formed part, whether the line
// is plain, styled or a code line; the characters around it stay as they are.
TEST(MarkdownReading, IllFormedUtf8) {
    // The encoded surrogate ED A0 80 gives three U+FFFD, since A0 may not follow ED and each byte
    // stands alone. E2 82 is the valid start of a longer sequence and gives just one. The literal
    // is split before "a" because a hex escape would otherwise take that letter as another digit.
    const char* lines[] = {"caf\xE9 x", "*caf\xE9* \xF0\x9F\x98\x80 \xED\xA0\x80 \xC3", "```\n\xFF\xFE" "a\xE2\x82\n```"};
    const char16_t* expected[] = {u"caf\uFFFD x", u"caf\uFFFD \U0001F600 \uFFFD\uFFFD\uFFFD \uFFFD", u"\uFFFD\uFFFDa\uFFFD"};
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(MarkdownCodec::attributedString(lines[i]).string(), expected[i]) << lines[i];
        // The plain reading has to replace the same bytes as the styled one, or searched text and
        // shown text would differ.
        EXPECT_EQ(MarkdownCodec::plainParagraphs(lines[i]).front(), expected[i]) << lines[i];
    }
}

// Two spaces or one tab of indentation make one list level, capped at 5: twelve spaces would be
// level 6 but read as d5. A list marker needs a space after it, not a tab, and a number has at
// most nine digits. An empty heading or a rule at the very end is followed by an empty paragraph.
// Only one block prefix is taken from a line, so "- # word" is a bullet whose text is "# word".
TEST(MarkdownReading, BlockPrefixes) {
    const ReadCase cases[] = {
        {"# word", "heading1:word\n"},
        {"###### six  ", "heading6:six\n"},
        {"####### seven", "paragraph:####### seven\n"},
        {"#tag", "paragraph:#tag\n"},
        {"#", "heading1:\nparagraph:\n"},
        {"## Title ##", "heading2:Title ##\n"},
        {"***", "horizontalRule:\nparagraph:\n"},
        {"- - -\nx", "horizontalRule:\nparagraph:x\n"},
        {"   ___\nx", "horizontalRule:\nparagraph:x\n"},
        {"    ---", "paragraph:    ---\n"},
        {"- [x] done", "checklist x:done\n"},
        {"* [X] done", "checklist x:done\n"},
        {"- [ ]\nx", "checklist:\nparagraph:x\n"},
        {"- [ ]a", "bullet:[ ]a\n"},
        {"    - deep", "bullet d2:deep\n"},
        {"\t+ tab", "bullet d1:tab\n"},
        {"            - five", "bullet d5:five\n"},
        {"-\tx", "paragraph:-\tx\n"},
        {"-x", "paragraph:-x\n"},
        {"3) three", "ordered:three\n"},
        {"123456789. nine", "ordered:nine\n"},
        {"1234567890. ten", "paragraph:1234567890. ten\n"},
        {"\xD9\xA3. arabic", "ordered:arabic\n"},
        {"> quoted", "quote:quoted\n"},
        {"> > inner", "quote:> inner\n"},
        {"  > indented", "paragraph:  > indented\n"},
        {"- # word", "bullet:# word\n"},
        {"    four *spaces*", "paragraph:    four [spaces|i]\n"},
        {"   ", "paragraph:   \n"},
        {"trailing   ", "paragraph:trailing\n"},
    };
    expectReads(cases, std::size(cases));
}

// A fence closes on a line with at least as many of the same character and nothing else but
// blanks: four tildes are closed by five, not by three, and "~~~ y" stays code. An unclosed fence
// runs to the end of the text. An indented opening fence, or a backtick fence with a backtick in
// its language, is plain text.
TEST(MarkdownReading, CodeFences) {
    const ReadCase cases[] = {
        {"```js\na *b*\n  c\n```\nafter", "code lang=js:a *b*\ncode lang=js:  c\nparagraph:after\n"},
        {"~~~~\n~~~\n  ~~~~~  \nx", "code:~~~\nparagraph:x\n"},
        {"~~~\nx\n~~~ y\n", "code:x\ncode:~~~ y\n"},
        {"```", "code:\nparagraph:\n"},
        {"```\n\n```", "code:\nparagraph:\n"},
        {"```a`b\nx", "paragraph:```a`b\nparagraph:x\n"},
        {"````\n```\n````", "code:```\n"},
        {" ```\nx", "paragraph: ```\nparagraph:x\n"},
    };
    expectReads(cases, std::size(cases));
}

// An unclosed <u> styles the rest of its line, while a stray closing tag or an empty <mark> leaves
// no trace. Only <br> forms without a run of spaces become a line separator, shown as ⏎; "<br  />"
// and unknown tags stay as text.
TEST(MarkdownReading, InlineStyles) {
    const ReadCase cases[] = {
        {"**bold**", "paragraph:[bold|b]\n"},
        {"*it*", "paragraph:[it|i]\n"},
        {"**a *b***", "paragraph:[a |b][b|b,i]\n"},
        {"~~gone~~ `co*de`", "paragraph:[gone|s] [co*de|c]\n"},
        {"<u>under</u> <U>upper</U>", "paragraph:[under|u] [upper|u]\n"},
        {"<mark>hi</mark>", "paragraph:[hi|m]\n"},
        {"a <u>b **c", "paragraph:a [b **c|u]\n"},
        {"<u>a</u></u>b<mark>", "paragraph:[a|u]b\n"},
        {"a<br>b<BR/>c<br  />d", "paragraph:a⏎b⏎c<br  />d\n"},
        {"\"quotes\" -- dots...", "paragraph:\"quotes\" -- dots...\n"},
        {"<span>x</span>", "paragraph:<span>x</span>\n"},
        {"a\\*b &amp; &copy; &#35;", "paragraph:a*b & © #\n"},
    };
    expectReads(cases, std::size(cases));
}

// Content of plain text and code spans is read without the parser, exactly as the codec reads
// it with the parser (content that forms no paragraph alone, a link reference definition, is
// read escaped): random lines of backtick runs, brackets, parentheses, spaces, letters,
// ampersands, digits, block markers and characters that mean something outside code spans,
// wherever the quick reading takes them (and it takes many).
TEST(MarkdownReading, TextAndCodeSpansReadAsTheParserReadsThem) {
    // Some pieces, such as "*" and "_", are listed twice and so are drawn twice as often. Changing
    // the list changes every random line, and with them the counts checked at the end.
    const char16_t* pieces[] = {u"`", u"``", u"```", u" ", u"  ", u"a", u"b c", u"&amp;", u"&", u"\u00e9",
                                u"\t", u"!", u"1", u"#", u"\U0001F600", u"\u00a0", u"|", u"-", u"[", u"]",
                                u"](", u"(x)", u"]:", u"[]", u"![", u"(", u")", u"_", u"a_b", u"1_2", u"\u00e9_a",
                                u"__", u"*", u"<", u"<!--", u"-->", u"\\", u"~", u"+", u"- ", u"1.", u"2)", u"# ",
                                u"=", u">", u"x", u"---", u"9", u"1234567890.", u"<a>", u"</a>", u"<b x=\"y\">",
                                u"\"", u"'", u"<U>", u"<br>", u"<img", u"<!-- c -->", u"<!---->", u"<x:y>", u"@",
                                u":", u"<p ", u"-- ", u"<sup>", u"<mark >", u"<a_b>", u"<ab:c>", u"<a@b.co>", u"**", u"*a*", u"**b.**", u"_c_", u"__d__", u"*", u"_", u"[t](u)",
                                u"[t](u v)", u"[t](<u>)", u"(a)", u".", u",", u":", u"x*", u"*x", u"_x", u"x_", u"](", u"**\u00fc", u"\u00e9*", u"\u00a0", u"\u2014", u"\U0001F600_"};
    const Attributes base = BlockInfo(BlockType::bullet).attributes();
    // The parser's reading, as the codec makes it.
    auto parse = [&](std::u16string_view content, AttributedString& out) {
        // A link reference definition such as "[a]: x" forms no paragraph. With an escaped
        // semicolon in front it has to be ordinary text, and the last argument drops that one
        // semicolon from the result again.
        if (InlineMarkdownReader::append(utf8(content), base, out)) return true;
        const auto produced = InlineMarkdownReader::append("\\;" + utf8(content), base, out, 1);
        return produced && *produced > 0;
    };
    // Here out must be empty at the start, because the added semicolon is removed by erasing the
    // first character of the whole string.
    auto parsePlain = [&](std::u16string_view content, std::u16string& out) {
        if (InlineMarkdownReader::appendPlain(utf8(content), out)) return true;
        if (!InlineMarkdownReader::appendPlain("\\;" + utf8(content), out) || out.empty()) return false;
        out.erase(0, 1);
        return true;
    };
    std::mt19937 random(11);
    int quick = 0, styled = 0;
    for (int line = 0; line < 100000; ++line) {
        std::u16string content;
        for (auto count = 1 + random() % 10; count > 0; --count) content += pieces[random() % std::size(pieces)];
        AttributedString read;
        // The quick reading may decline a line, which then isn't compared. What it accepts must
        // match the parser exactly.
        if (!InlineMarkdownReader::appendTextAndCodeSpans(content, base, read)) continue;
        ++quick;
        read.enumerateRuns({0, read.length()}, [&](const Attributes& attributes, TextRange) {
            styled += attributes.contains(ikBold) || attributes.contains(ikItalic) || attributes.contains(linkAttributeKey);
        });
        AttributedString parsed;
        ASSERT_TRUE(parse(content, parsed)) << utf8(content);
        ASSERT_EQ(describe(read), describe(parsed)) << utf8(content);
        // The comparison of descriptions comes first for its readable message; this one also
        // catches differences that describe doesn't print.
        ASSERT_TRUE(read == parsed) << utf8(content);
        std::u16string plain, parsedPlain;
        // The plain variant must accept each line that the styled one accepted.
        ASSERT_TRUE(InlineMarkdownReader::appendTextAndCodeSpansPlain(content, plain));
        ASSERT_TRUE(parsePlain(content, parsedPlain)) << utf8(content);
        ASSERT_EQ(plain, parsedPlain) << utf8(content);
    }
    // Without these floors, a quick reading that declined every line, or took only unstyled ones,
    // would pass with nothing compared.
    EXPECT_GT(quick, 15000);
    EXPECT_GT(styled, 2000);
}

// An image's alt text is flattened, so "the *cat*" becomes "the cat", and its title is dropped. A
// link without a destination leaves just its text. In tag attributes entities are decoded once, so
// "&amp;amp;" gives "&amp;", and an unusable width such as "320px" is ignored while the image
// stays.
TEST(MarkdownReading, LinksAndImages) {
    const ReadCase cases[] = {
        {"[site](https://x.org/a)", "paragraph:[site|link=https://x.org/a]\n"},
        {"<https://x.org>", "paragraph:[https://x.org|link=https://x.org]\n"},
        {"[empty]()", "paragraph:empty\n"},
        {"[![cat](a.png)](https://x.org)", "paragraph:[img src=a.png alt=cat|link=https://x.org]\n"},
        {"![the *cat*](a.png \"title\")", "paragraph:[img src=a.png alt=the cat]\n"},
        {"<img src=\"a.png\" alt=\"cat\" width=\"320\">", "paragraph:[img src=a.png alt=cat w=320]\n"},
        {"<IMG SRC=\"a.png\" width=\"320px\"/>", "paragraph:[img src=a.png alt=]\n"},
        {"<img src='a.png' alt=\"&quot;q&quot; &lt; &amp;amp;\">", "paragraph:[img src= alt=\"q\" &lt; &amp;]\n"},
        {"<img src=\"a&gt;b.png\">", "paragraph:[img src=a>b.png alt=]\n"},
    };
    expectReads(cases, std::size(cases));
}

// The whole value must be a number, so blanks at either end and "0x10" are refused. "1e400" is
// refused because it overflows a double to infinity.
TEST(MarkdownReading, ImageWidthsMustBeFiniteAndPositive) {
    const std::pair<const char*, bool> widths[] = {
        {"320", true}, {"320.5", true}, {"1e3", true}, {"+12", true}, {"nan", false}, {"inf", false},
        {"-inf", false}, {"1e400", false}, {"0", false}, {"-5", false}, {" 5", false}, {"5 ", false},
        {"0x10", false}, {"", false},
    };
    for (auto [width, accepted] : widths) {
        std::string markdown = std::string("<img src=\"a\" width=\"") + width + "\">";
        std::string read = describe(MarkdownCodec::attributedString(markdown));
        EXPECT_EQ(read.find(" w=") != std::string::npos, accepted) << width << " -> " << read;
    }
}

// U+2028 breaks a line inside its block, unlike U+2029, which ends the paragraph; the heading and
// the bullet must therefore continue after it.
TEST(MarkdownReading, LineSeparatorInsideInlineCodeKeepsTheBlock) {
    EXPECT_EQ(describe(MarkdownCodec::attributedString("# `a\xE2\x80\xA8" "b`")), "heading1:[a⏎b|c]\n");
    EXPECT_EQ(describe(MarkdownCodec::attributedString("  - x `\xE2\x80\xA8`")), "bullet d1:x [⏎|c]\n");
}

TEST(MarkdownReading, PlainParagraphs) {
    // The image leaves nothing behind and <br> becomes a space, so words on either side of it
    // don't run together.
    auto paragraphs = MarkdownCodec::plainParagraphs("# Title\n![img](a.png)\na<br>b **c**\n\n");
    EXPECT_EQ(paragraphs, (std::vector<std::u16string>{u"Title", u"", u"a b c", u""}));
    // In text already read, a final "\n" does open an empty paragraph, though the same line end in
    // Markdown would not.
    AttributedString text(u"x\uFFFCy\u2028z\n");
    EXPECT_EQ(MarkdownCodec::plainParagraphs(text), (std::vector<std::u16string>{u"xy z", u""}));
}

// A note is outside input: nesting as deep as cmark-gfm will build must not exhaust the stack.
TEST(MarkdownReading, DeeplyNestedEmphasisIsReadWithoutRecursion) {
    // Each pair of stars is one level of strong, so 200000 stars nest 100000 deep and still read
    // as plain bold. The second line repeats this inside an image's alt text, which is flattened
    // rather than styled.
    std::string stars(200000, '*');
    AttributedString text = MarkdownCodec::attributedString(stars + "a" + stars + "\n![" + stars + "b" + stars + "](x)");
    EXPECT_EQ(describe(text), "paragraph:[a|b]\nparagraph:[img src=x alt=b]\n");
}

// Search reads notes on several threads at once; every reading must see the same syntax.
TEST(MarkdownReading, ReadsTheSameOnSeveralThreads) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Strikethrough is an extension in cmark-gfm, not core syntax, so a thread that parsed
            // without it would show the tildes as text. Mismatches are counted atomically and
            // checked after all threads have joined.
            for (int i = 0; i < 2000; ++i)
                if (describe(MarkdownCodec::attributedString("~~gone~~ kept")) != "paragraph:[gone|s] kept\n") ++wrong;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Headings are recognised by hand, as the pattern "^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$" would
// recognise them: compared on lines made of hashes, blanks and letters.
TEST(MarkdownReading, HeadingsAsTheHeadingPatternReadsThem) {
    IcuRegex pattern = *IcuRegex::compile(R"(^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$)");
    std::mt19937 random(7);
    // The space stands twice to make blanks more frequent. Indices 0 to 4 leave out the
    // terminating null.
    const char16_t alphabet[] = u"#  \ta";
    for (int i = 0; i < 3000; ++i) {
        std::u16string line;
        int length = std::uniform_int_distribution<int>(1, 12)(random);
        // Starting with hashes keeps most lines close to being headings, where the reader and the
        // pattern could disagree.
        for (int k = 0; k < length; ++k)
            line += k < 2 ? u'#' : alphabet[std::uniform_int_distribution<int>(0, 4)(random)];
        AttributedString read = MarkdownCodec::attributedString(utf8(line));
        BlockInfo info = blockInfo(read, 0);
        auto match = pattern.firstMatch(line);
        ASSERT_EQ(headingLevel(info.type).has_value(), match.has_value()) << utf8(line);
        if (!match) continue;
        EXPECT_EQ(*headingLevel(info.type), static_cast<int>(match->groups[0]->length)) << utf8(line);
        // groups[0] is the first capture, not the whole match. For "## a \t" it holds "##", so
        // level 2, and groups[1] holds "a" without the trailing blanks. For a bare "##" the second
        // capture is absent and the content is empty.
        std::u16string content = match->groups[1] ? line.substr(match->groups[1]->location, match->groups[1]->length) : u"";
        EXPECT_EQ(MarkdownCodec::plainParagraphs(read)[0], content) << utf8(line);
    }
}

// The other line kinds are recognised by hand too, as their patterns would: the first pattern
// that matches decides the block, its depth and check state.
TEST(MarkdownReading, LinesAsTheLinePatternsClassifyThem) {
    auto compile = [](const char* source) {
        // With UnixLines, only "\n" counts as a line end for "." and "$".
        return *IcuRegex::compile(source, static_cast<int>(IcuRegex::Option::UnixLines));
    };
    const IcuRegex rule = compile(R"(^ {0,3}([-*_])(?: *\1){2,} *$)");
    const IcuRegex check = compile(R"(^([ \t]*)[-*+] \[([ xX])\](?: (.*))?$)");
    const IcuRegex bullet = compile(R"(^([ \t]*)[-*+](?: (.*))?$)");
    const IcuRegex ordered = compile(R"(^([ \t]*)\d{1,9}[.)](?: (.*))?$)");
    const IcuRegex quote = compile(R"(^>(?: ?(.*))?$)");
    // Three spaces give 3 / 2 = 1 and twelve give 6, capped to 5. The capture's length equals the
    // indentation only because the pieces below hold no tab.
    auto depthOf = [](const RegexMatch& match) {
        std::int64_t total = 0;
        if (match.groups[0]) total = static_cast<std::int64_t>(match.groups[0]->length);  // spaces only below
        return std::min<std::int64_t>(total / 2, 5);
    };
    // No piece holds a hash, backtick or tilde, so headings and fences can't arise and an
    // unmatched line must be a paragraph. U+0663 and U+1D7CE are digits to \d, the latter taking
    // two UTF-16 units; "123456789" next to another digit exceeds the limit of nine.
    const std::vector<std::u16string> pieces = {u" ", u"  ", u"-", u"*", u"+", u"_", u"[", u"]", u"x", u"X",
                                                u"1", u"\u0663", u"\U0001D7CE", u"123456789", u".", u")", u">", u"a"};
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        std::u16string line;
        int count = std::uniform_int_distribution<int>(1, 8)(random);
        for (int k = 0; k < count; ++k) line += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        BlockInfo expected;
        // The order matters: "- - -" also matches the bullet pattern, and so does "- [x] a", so
        // the rule and the checklist are tried before the bullet.
        if (rule.firstMatch(line)) {
            expected = BlockInfo(BlockType::horizontalRule);
        } else if (auto m = check.firstMatch(line)) {
            // The second capture is the character between the brackets: x or X means checked, a
            // space unchecked.
            expected = BlockInfo(BlockType::checklist, depthOf(*m), line[m->groups[1]->location] != u' ');
        } else if (auto m = bullet.firstMatch(line)) {
            expected = BlockInfo(BlockType::bullet, depthOf(*m));
        } else if (auto m = ordered.firstMatch(line)) {
            expected = BlockInfo(BlockType::ordered, depthOf(*m));
        } else if (quote.firstMatch(line)) {
            expected = BlockInfo(BlockType::quote);
        }
        BlockInfo read = blockInfo(MarkdownCodec::attributedString(utf8(line)), 0);
        ASSERT_EQ(read.type, expected.type) << utf8(line);
        ASSERT_EQ(read.depth, expected.depth) << utf8(line);
        ASSERT_EQ(read.checked, expected.checked) << utf8(line);
    }
}

// Reading piece by piece gives the text that reading it whole gives, each piece under the
// attributes of all its characters.
TEST(MarkdownReading, PiecesJoinToTheTextReadWhole) {
    // These notes put the edges at the end of the text: nothing at all, a lone line end, an open
    // fence, an empty checklist item, a closing rule without a line end.
    std::vector<std::string> notes = {"", "\n", "a", "---", "# \n- [ ] ", "```js\nx\n", "a\r\nb\rc\xE2\x80\xA9",
                                      "- a **b** ![c](d.png)<img src=\"e.png\" width=\"3\">\n> q\n\n1. x\n---"};
    for (const char* name : {"project-readme.md", "meeting-notes.md", "technical-note.md", "journal.md"}) {
        std::ifstream in(std::filesystem::path(INKSLATE_SOURCE_DIR) / "tests/core/markdown/fixtures" / name, std::ios::binary);
        notes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const std::string& note : notes) {
        AttributedString joined;
        // The flag gathers the result over all pieces so that it is checked once per note. An
        // empty note that yields no piece leaves it true.
        bool nonEmpty = true;
        MarkdownCodec::forEachPiece(note, [&](std::u16string_view text, const Attributes& attributes) {
            nonEmpty = nonEmpty && !text.empty();
            joined.append(text, attributes);
        });
        EXPECT_TRUE(nonEmpty) << note;
        EXPECT_TRUE(joined == MarkdownCodec::attributedString(note)) << note;
    }
}
