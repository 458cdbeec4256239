/*
 * Texts built from styled runs and blocks are written to Markdown and compared byte for byte with
 * the expected output. The first tests are tables of text and Markdown pairs passed through one
 * shared loop. The later ones also parse the written Markdown and compare the result with the
 * starting text, which catches output that looks plausible but reads differently. The last test
 * needs no expected strings: it writes random texts along two routes and requires equal bytes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/markdown/MarkdownCodec.h"
#include "tests/core/markdown/CodecTestSupport.h"

using namespace inkslate;
using namespace inkslate::testing;

namespace {

// One row of a table. The expected Markdown is the whole output, including the newline that ends
// the last line, and the name appears in the failure message.
struct WriteCase {
    const char* name;
    AttributedString text;
    const char* markdown;
};

// A mismatch is recorded without leaving the loop, so one run reports the failing rows of a table
// together.
void expectWrites(const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) EXPECT_EQ(MarkdownCodec::markdown(c.text), c.markdown) << c.name;
}

// Returns a new builder on each call, so no row starts with text or blocks left over from another.
TextBuilder runs() { return TextBuilder(); }

const Attributes bold = styles({ikBold});
const Attributes italic = styles({ikItalic});
const Attributes code = styles({ikCode});

}  // namespace

// Markers must touch the text they style, because Markdown does not open emphasis before a space
// or close it after one. Edge spaces therefore move outside: bold "a " followed by "b" becomes
// "**a** b". An unstyled space between two bold runs is drawn in instead, giving "**a b**" rather
// than two pairs of markers.
TEST(MarkdownWriting, InlineStyles) {
    // Nesting depends on which style lasts longer. Italic "a" then bold italic "b" keeps the
    // italic open around the bold, "_a**b**_". When the bold ends first it is the outer one, so
    // the italic has to close and open again: "**_a_**_b_". Italic is written with underscores at
    // word edges, but with asterisks between letters, where an underscore would not open emphasis.
    expectWrites({
        {"bold", runs().text("bold", bold).build(), "**bold**\n"},
        {"bold italic", runs().text("x", styles({ikBold, ikItalic})).build(), "**_x_**\n"},
        {"trailing space outside", runs().text("a ", bold).text("b").build(), "**a** b\n"},
        {"leading space outside", runs().text("a").text(" b", bold).build(), "a **b**\n"},
        {"unstyled space inside", runs().text("a", bold).text(" ").text("b", bold).build(), "**a b**\n"},
        {"bold opens inside italic", runs().text("a", italic).text("b", styles({ikItalic, ikBold})).build(),
         "_a**b**_\n"},
        {"bold closes through italic", runs().text("a", styles({ikItalic, ikBold})).text("b", italic).build(),
         "**_a_**_b_\n"},
        {"italic inside a word", runs().text("a").text("b", italic).text("c").build(), "a*b*c\n"},
        {"italic word", runs().text("a ").text("b", italic).text(" c").build(), "a _b_ c\n"},
        {"italic at the start", runs().text("a", italic).text(" b").build(), "_a_ b\n"},
        {"underline and bold", runs().text("u", styles({ikUnderline, ikBold})).build(), "**<u>u</u>**\n"},
        {"mark", runs().text("m", styles({ikMark})).build(), "<mark>m</mark>\n"},
        {"strikethrough", runs().text("s", styles({ikStrikethrough})).build(), "~~s~~\n"},
        {"line break in bold", runs().text("a", bold).text(u"\u2028").text("b", bold).build(), "**a<br>b**\n"},
        {"spaces only", runs().text("   ").build(), "   \n"},
    });
}

// The delimiter has to differ from the backtick runs in the content, or the span would end early.
// In these rows it is one longer than the longest run: "a```b" holds three, so four are written. A
// reader strips one space from both ends when both have one and the content is not all spaces, so
// "a " is written with a space added at each end, while two spaces alone need no padding.
TEST(MarkdownWriting, CodeSpans) {
    // Nothing is decoded inside a code span, so escapes and tags would show up literally. This is
    // why "*_x_*" and U+2028 are written raw, and why a carriage return, which needs a character
    // reference, splits "a\rb" into two spans with "&#13;" between them.
    expectWrites({
        {"plain", runs().text("a", code).build(), "`a`\n"},
        {"one backtick", runs().text("a`b", code).build(), "`` a`b ``\n"},
        {"three backticks", runs().text("a```b", code).build(), "```` a```b ````\n"},
        {"raw inside", runs().text("*_x_*", code).build(), "`*_x_*`\n"},
        {"edge spaces kept", runs().text("x").text(" a ", code).build(), "x`  a  `\n"},
        {"one edge space", runs().text("a ", code).build(), "` a  `\n"},
        {"all spaces", runs().text("x").text("  ", code).build(), "x`  `\n"},
        {"line break between code runs", runs().text("a", code).text(u"\u2028").text("b", code).build(),
         "`a\u2028b`\n"},
        {"bold part of a code span", runs().text("a", code).text("b", styles({ikCode, ikBold})).build(),
         "`a`**`b`**\n"},
        {"image outside code", runs().text(u"\uFFFC", [] {
             // Puts the code style on an image. The expected output has no backticks, because
             // inside a code span the image syntax would be plain text.
             Attributes a = image("a.png", "cat");
             a.insert_or_assign(ikCode, true);
             return a;
         }()).build(), "![cat](a.png)\n"},
        {"CR leaves the span", runs().text(u"a\rb", code).build(), "`a`&#13;`b`\n"},
    });
}

// The short angle-bracket form needs text equal to the destination, and it must also read as an
// autolink. "home" has no colon, "1:2" does not start with a letter and "a:b c" holds a space, so
// these use brackets. Styling part of the text also forces brackets, since nothing inside an
// autolink is parsed as markup; bold over the whole text can go around it.
TEST(MarkdownWriting, LinksAndImages) {
    // Destinations have escape rules of their own. A space needs the angle-bracket form, in which
    // "<" and ">" become "%3C" and "%3E", while parentheses take a backslash. A "!" directly
    // before a link is escaped too, as "![a](u)" would read as an image. Images with a usable
    // width become an img tag, because the Markdown form has no place for a width; 320.5 is
    // rounded to 321.
    expectWrites({
        {"bracket link", runs().text("site", styles({}, "https://x.org")).build(), "[site](https://x.org)\n"},
        {"autolink", runs().text("https://x.org", styles({}, "https://x.org")).build(), "<https://x.org>\n"},
        {"no colon", runs().text("home", styles({}, "home")).build(), "[home](home)\n"},
        {"partly bold", runs().text("https://", styles({}, "https://x")).text("x", styles({ikBold}, "https://x")).build(),
         "[https://**x**](https://x)\n"},
        {"wholly bold", runs().text("https://x", styles({ikBold}, "https://x")).build(), "**<https://x>**\n"},
        {"autolinks do not run on", runs().text("ab:c", styles({}, "ab:c")).text(" ").text("ab:c", styles({}, "ab:c")).build(),
         "<ab:c> <ab:c>\n"},
        {"autolink needs a scheme", runs().text("1:2", styles({}, "1:2")).build(), "[1:2](1:2)\n"},
        {"autolink with a space", runs().text("a:b c", styles({}, "a:b c")).build(), "[a:b c](<a:b c>)\n"},
        {"autolink with a reference", runs().text("ab:&amp;", styles({}, "ab:&amp;")).build(),
         "[ab:\\&amp;](ab:&amp;amp;)\n"},
        {"space in destination", runs().text("a", styles({}, "a b<c>")).build(), "[a](<a b%3Cc%3E>)\n"},
        {"parentheses", runs().text("a", styles({}, "f(x)")).build(), "[a](f\\(x\\))\n"},
        {"backslash in destination", runs().text("a", styles({}, "a\\*")).build(), "[a](a\\\\*)\n"},
        {"bang before a link", runs().text("wow!").text("a", styles({}, "u")).build(), "wow\\![a](u)\n"},
        {"image", runs().text(u"\uFFFC", image("a.png", "cat")).build(), "![cat](a.png)\n"},
        {"image width", runs().text(u"\uFFFC", image("a.png", "cat", 320)).build(),
         "<img src=\"a.png\" alt=\"cat\" width=\"320\">\n"},
        {"width rounds", runs().text(u"\uFFFC", image("a", "", 320.5)).build(),
         "<img src=\"a\" alt=\"\" width=\"321\">\n"},
        {"tag escapes", runs().text(u"\uFFFC", image("a\"&>", "<\"", 1)).build(),
         "<img src=\"a&quot;&amp;&gt;\" alt=\"<&quot;\" width=\"1\">\n"},
        {"alt brackets", runs().text(u"\uFFFC", image("a", "[x] *y*")).build(), "![\\[x\\] \\*y\\*](a)\n"},
        {"image in a link", runs().text(u"\uFFFC", [] {
             // One character carries both the image and a link here. The link has to be the outer
             // form, with the image standing as its text.
             Attributes a = image("a", "b");
             a.insert_or_assign(linkAttributeKey, Url{"u"});
             return a;
         }()).build(), "[![b](a)](u)\n"},
        {"stray attachment", runs().text(u"a\uFFFCb").build(), "ab\n"},
    });
    // Widths that give no positive whole number: 0.2 would round to 0. They are dropped and the
    // image falls back to the plain Markdown form, keeping its source and alternative text.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.2, -4};
    for (double width : bad)
        EXPECT_EQ(MarkdownCodec::markdown(runs().text(u"\uFFFC", image("a", "b", width)).build()), "![b](a)\n")
            << width;
}

// Characters are escaped where they would be read as syntax and left alone elsewhere, so ordinary
// prose stays legible. The underscore inside "snake_case" stays bare, but those at the edges of
// "_a b_" get a backslash. An ampersand is escaped when it begins a character reference, as in
// "&amp;", but not in "& x".
TEST(MarkdownWriting, Escapes) {
    // Block markers count only at the start of a block's text, after any indentation. "12) Intro"
    // would open a list, so the parenthesis is escaped; ten digits are too many for a list number,
    // so "1234567890. x" is left as it is. Text after a written prefix counts as a start as well,
    // which is why "1. Intro" in a heading becomes "# 1\\. Intro".
    expectWrites({
        {"punctuation", runs().text("\\*`[]<~ > # + - ! |").build(), "\\\\\\*\\`\\[\\]\\<\\~ > # + - ! |\n"},
        {"underscores", runs().text("snake_case _a b_").build(), "snake_case \\_a b\\_\n"},
        {"underscore after an accented letter", runs().text(u"e\u0301_x").build(), "e\u0301_x\n"},
        {"ampersands", runs().text("&amp; &#38; & x").build(), "\\&amp; \\&#38; & x\n"},
        {"line separator", runs().text(u"a\u2028b").build(), "a<br>b\n"},
        {"foreign line ends", runs().text(u"a\rb\u2029c").build(), "a&#13;b&#8233;c\n"},
        {"hash", runs().text("# Title").build(), "\\# Title\n"},
        {"ordered start", runs().text("12) Intro").build(), "12\\) Intro\n"},
        {"rule", runs().text("---").build(), "\\---\n"},
        {"ten digits", runs().text("1234567890. x").build(), "1234567890. x\n"},
        {"indented hash", runs().text("  # x").build(), "  \\# x\n"},
        {"heading holding an ordered start", runs().block({BlockType::heading1}).text("1. Intro").build(),
         "# 1\\. Intro\n"},
        {"quote holding a quote", runs().block({BlockType::quote}).text("> x").build(), "> \\> x\n"},
        {"bullet holding hyphens", runs().block({BlockType::bullet}).text("-- -").build(), "- \\-- -\n"},
    });
}

// Each block ends with a newline, even an empty one, so the empty text gives "\n" and "a" followed
// by an empty paragraph gives "a\n\n". A prefix with no text after it loses its trailing space, as
// in "#", "-" and "- [ ]". List depth is written as two spaces per level; depth 40 comes out with
// ten spaces, the indentation of level 5.
TEST(MarkdownWriting, Blocks) {
    expectWrites({
        {"empty", AttributedString(), "\n"},
        {"letter", runs().text("a").build(), "a\n"},
        {"letter and newline", runs().text("a").block().build(), "a\n\n"},
        {"heading", runs().block({BlockType::heading2}).text("Title").build(), "## Title\n"},
        {"empty heading", runs().block({BlockType::heading1}).text("").block().text("x").build(), "#\nx\n"},
        {"check items",
         runs().block({BlockType::checklist, 1, true}).text("done").block({BlockType::checklist, 1}).text(" ").build(),
         "  - [x] done\n  - [ ]\n"},
        {"empty bullet", runs().block({BlockType::bullet}).text("").block().text("x").build(), "-\nx\n"},
        {"rule drops its text", runs().block({BlockType::horizontalRule}).text("x").build(), "---\n"},
        {"quote ignores depth", runs().block({BlockType::quote, 2}).text("q").build(), "> q\n"},
        {"foreign depth is clamped", runs().block({BlockType::bullet, 40}).text("d").build(), "          - d\n"},
    });
}

// Numbers are counted separately for each depth. Deeper items do not interrupt the count of the
// outer list, but a bullet or paragraph at the same depth does. Returning to the outer level ends
// the inner list: depths 0, 1, 1, 0, 1 are numbered 1, 1, 2, 2, 1.
TEST(MarkdownWriting, OrderedNumbering) {
    // Appends one item to the builder passed by reference. The text is the same throughout, so the
    // expected strings differ only in prefix, indentation and number.
    auto item = [](TextBuilder& b, BlockType type, std::int64_t depth) {
        b.block({type, depth}).text("x");
    };
    struct Case {
        std::vector<std::pair<BlockType, std::int64_t>> items;
        const char* markdown;
    };
    const BlockType o = BlockType::ordered, b = BlockType::bullet, p = BlockType::paragraph;
    const Case cases[] = {
        {{{o, 0}, {o, 0}, {o, 0}}, "1. x\n2. x\n3. x\n"},
        {{{o, 0}, {o, 0}, {b, 1}, {o, 0}}, "1. x\n2. x\n  - x\n3. x\n"},
        {{{o, 0}, {o, 0}, {p, 0}, {o, 0}}, "1. x\n2. x\nx\n1. x\n"},
        {{{o, 0}, {b, 0}, {o, 0}}, "1. x\n- x\n1. x\n"},
        {{{o, 0}, {o, 1}, {o, 1}, {o, 0}, {o, 1}}, "1. x\n  1. x\n  2. x\n2. x\n  1. x\n"},
    };
    for (const Case& c : cases) {
        TextBuilder builder;
        for (auto [type, depth] : c.items) item(builder, type, depth);
        EXPECT_EQ(MarkdownCodec::markdown(builder.build()), c.markdown);
    }
    // An ordered item without text keeps its number and dot but, like the other empty prefixes, no
    // space after them.
    EXPECT_EQ(MarkdownCodec::markdown(runs().block({BlockType::ordered}).block().text("x").build()), "1.\nx\n");
}

// Neighbouring code blocks with the same language share one pair of fences, one block per line; a
// change of language closes the fence and opens another. A fence must be longer than a run of its
// own character at the start of a content line, even after white space: "  ````" holds four
// backticks and gets a fence of five.
TEST(MarkdownWriting, CodeBlocks) {
    auto js = BlockInfo(BlockType::code, 0, false, std::string("js"));
    auto plain = BlockInfo(BlockType::code);
    // Content is written raw, without escapes or tags. The language sits on the opening fence,
    // where a backtick is not allowed after a backtick fence, so "a`b" switches to tildes, and the
    // content "~~~" then makes the fence four long. A carriage return is a line end to Markdown,
    // so it comes out as a new line of code.
    expectWrites({
        {"two lines", runs().block(js).text("a").block(js).text("b").build(), "```js\na\nb\n```\n"},
        {"backticks at a line start", runs().block(js).text("```").block(js).text("a```").build(),
         "````js\n```\na```\n````\n"},
        {"backticks after white space", runs().block(plain).text("  ````").build(), "`````\n  ````\n`````\n"},
        {"language change splits", runs().block(js).text("a").block(plain).text("b").build(),
         "```js\na\n```\n```\nb\n```\n"},
        {"image dropped", runs().block(plain).text(u"a\uFFFCb", image("x", "y")).build(), "```\nab\n```\n"},
        {"raw text", runs().block(plain).text(u"*a*\u2028<br>").build(), "```\n*a*\u2028<br>\n```\n"},
        {"ends with a newline", runs().block(plain).text("a").block().build(), "```\na\n```\n\n"},
        {"language with a backtick", runs().block(BlockInfo(BlockType::code, 0, false, std::string("a`b"))).text("~~~").build(),
         "~~~~a`b\n~~~\n~~~~\n"},
        {"CR splits the line", runs().block(plain).text(u"a\rb").build(), "```\na\nb\n```\n"},
    });
}

// Styles whose markers stand next to punctuation, inside words or next to other markers must
// come back as they were, not as literal asterisks.
TEST(MarkdownWriting, EmphasisNextToPunctuationReadsBack) {
    const Attributes boldItalic = styles({ikBold, ikItalic});
    const Attributes strike = styles({ikStrikethrough});
    struct Case {
        const char* name;
        AttributedString text;
        const char* markdown;  // the written form, where it matters
    };
    // In the first row a plain "x**(a)**y" would not be bold, because "**" between a letter and
    // punctuation cannot open or close there. Writing the neighbours as "&#120;" and "&#121;" puts
    // punctuation on the outer side of the markers, and they still read as x and y.
    const Case cases[] = {
        {"bold parenthesis in a word", runs().text("x").text("(a)", bold).text("y").build(), "&#120;**(a)**&#121;\n"},
        {"italic before a tilde run", runs().text("(a)", italic).text("x", strike).build(), nullptr},
        {"bold closes as italic opens", runs().text("a", bold).text("b", italic).text("c").build(), nullptr},
        {"nested asterisks", runs().text("a").text("b", boldItalic).text("c", bold).text("d", italic).text("e").build(),
         nullptr},
        {"non-breaking space inside", runs().text(u"\u00A0a\u00A0", bold).build(), nullptr},
        {"underscore word beside italic", runs().text("snake_case").text("x", italic).build(), nullptr},
    };
    for (const Case& c : cases) {
        std::string markdown = MarkdownCodec::markdown(c.text);
        // A null Markdown string leaves the exact choice of markers open; such a row is checked
        // only by reading the output back.
        if (c.markdown) {
            EXPECT_EQ(markdown, c.markdown) << c.name;
        }
        // Both sides go through describe, so a failure shows the runs and attributes that differ,
        // followed by the Markdown that was read.
        EXPECT_EQ(describe(MarkdownCodec::attributedString(markdown)), describe(c.text)) << c.name << "\n" << markdown;
    }
}

// If a content line closed its fence early, the lines after it would turn into paragraphs, and a
// fence that failed to close would swallow the paragraph that follows. Either would change the
// description of the text.
TEST(MarkdownWriting, FencesSurviveTheirContent) {
    auto js = BlockInfo(BlockType::code, 0, false, std::string("js"));
    auto backtickLanguage = BlockInfo(BlockType::code, 0, false, std::string("a`b"));
    // The first text hides its backtick runs behind spaces and a tab and adds trailing spaces. The
    // second forces tilde fences through its language and holds lines of both fence characters.
    const AttributedString texts[] = {
        runs().block(js).text("  ```").block(js).text("\t````  ").block().text("after").build(),
        runs().block(backtickLanguage).text("~~~").block(backtickLanguage).text("```").block().text("x").build(),
    };
    for (const AttributedString& text : texts) {
        std::string markdown = MarkdownCodec::markdown(text);
        EXPECT_EQ(describe(MarkdownCodec::attributedString(markdown)), describe(text)) << markdown;
    }
}

TEST(MarkdownWriting, CodeSpanEdgeSpacesReadBack) {
    // Covers spaces at one end, at both, next to backticks and around a line separator. The plain
    // letters on either side keep these spaces away from the ends of the paragraph, so the
    // comparison can demand an exact match.
    for (const char16_t* content : {u" a ", u"a ", u" a", u"  ", u"` a", u"a`` ", u" \u2028 "}) {
        AttributedString text = runs().text("x").text(content, code).text("y").build();
        std::string markdown = MarkdownCodec::markdown(text);
        EXPECT_EQ(describe(MarkdownCodec::attributedString(markdown)), describe(text)) << markdown;
    }
}

// Texts that once came back changed or settled only after more passes: each reads back (up to
// the white space that writing moves) and writes again to the same bytes.
TEST(MarkdownWriting, HardFormsReadBackAndSettle) {
    const Attributes boldItalic = styles({ikBold, ikItalic});
    const Attributes italicCode = styles({ikItalic, ikCode});
    const std::vector<std::pair<const char*, AttributedString>> cases = {
        {"bullet text of spaces and hyphens", runs().block({BlockType::bullet}).text("  - -").build()},
        {"bullet text of a space and hyphens", runs().block({BlockType::bullet}).text(" --").build()},
        {"quote text after spaces", runs().block({BlockType::quote}).text("  # x").build()},
        {"bold with italic ends before italic",
         runs().text("a", boldItalic).text("b", bold).text("c", boldItalic).text(" d", italic).build()},
        {"italic spaces in code before backticks", runs().text("  ", italicCode).text("`", code).build()},
        {"backticks in code before italic spaces", runs().text("`", code).text("  ", italicCode).build()},
        {"80 backticks in code", runs().text("x").text(std::string(80, '`'), code).build()},
        {"runs of 1 to 81 backticks in code",
         runs().text("` `` ").text(std::string(81, '`') + " a " + std::string(80, '`'), code).build()},
        {"noncharacters beside emphasis",
         runs().text(u"\uFFFF").text("a", italic).text(u"\uFFFE.").text("b", italic).build()},
        {"trailing space in a link at the end", runs().text("see ").text("site ", styles({}, "https://x.y/")).build()},
    };
    for (const auto& [name, text] : cases) {
        std::string markdown = MarkdownCodec::markdown(text);
        AttributedString read = MarkdownCodec::attributedString(markdown);
        // The comparison overlooks white space, because writing may move it out of markers or drop
        // it at the edge of a block.
        EXPECT_TRUE(sameUpToWhiteSpace(text, read))
            << name << "\n" << markdown << describe(text) << describe(read);
        // What was read must write to identical bytes. This check is strict although the previous
        // one is not: white space may change in the first pass, but it must not keep shifting with
        // each load and save.
        EXPECT_EQ(MarkdownCodec::markdown(read), markdown) << name;
    }
}

// Paragraphs of text and code spans alone are written without building the writer's runs;
// they come out as the general writing has them (which a key the writer ignores brings about):
// random paragraphs of plain and code stretches holding backticks, white space of every kind,
// line ends, escapes and emphasis characters.
TEST(MarkdownWriting, TextAndCodeParagraphsWriteAsTheGeneralWritingDoes) {
    // The pieces are short so that random joins form longer backtick runs, spaces beside line ends
    // and markers at the start of a block, such as "- " or "#".
    const char16_t* pieces[] = {u"a", u"b c", u"`", u"``", u" ", u"  ", u"\t", u"\u00a0", u"\u2028", u"\r",
                                u"\u2029", u"_", u"*", u"!", u"[", u"&amp;", u"\u00e9", u"x_y", u"- ", u"#"};
    const BlockInfo blocks[] = {BlockInfo(), BlockInfo(BlockType::bullet), BlockInfo(BlockType::quote),
                                BlockInfo(BlockType::heading2), BlockInfo(BlockType::ordered, 1)};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int note = 0; note < 3000; ++note) {
        TextBuilder builder;
        // Between one and three paragraphs, each with one to five stretches of one to three
        // pieces. The counts start at 1 or more, so no stretch is empty.
        for (auto paragraphs = 1 + random() % 3; paragraphs > 0; --paragraphs) {
            builder.block(blocks[random() % std::size(blocks)]);
            for (auto stretches = 1 + random() % 5; stretches > 0; --stretches) {
                std::u16string stretch;
                for (auto count = 1 + random() % 3; count > 0; --count) stretch += pieces[random() % std::size(pieces)];
                // Plain or code is chosen afresh for each stretch, so neighbouring stretches may
                // have the same style.
                builder.text(stretch, random() % 2 ? code : Attributes());
            }
        }
        const AttributedString text = builder.build();
        AttributedString general = text;
        // The key goes on a copy and covers its whole length. The text itself must stay without
        // it, or both calls would take the same route and the comparison would prove nothing.
        general.addAttribute("test.ignored", true, {0, general.length()});
        // Stops at the first difference and describes the text that caused it, instead of
        // reporting up to 3000 failures.
        ASSERT_EQ(MarkdownCodec::markdown(text), MarkdownCodec::markdown(general)) << describe(text);
    }
}
