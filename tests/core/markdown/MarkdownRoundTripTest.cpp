#include <gtest/gtest.h>

#include <random>

#include "core/markdown/MarkdownCodec.h"
#include "tests/core/markdown/CodecTestSupport.h"

using namespace inkslate;
using namespace inkslate::testing;

namespace {

// Generates texts in the block model that the writer is meant to carry through a write and a
// read unchanged. The generator leaves out only what the format normalises by design: white
// space at the edges of a styled run or of a paragraph, white-space-only runs between styled
// runs, text on rules, and an empty block of another kind than paragraph at the very end.
class ModelGenerator {
public:
    // A loose generator also puts white space at the edges of runs and of paragraphs, which
    // writing is meant to move or drop (see sameUpToWhiteSpace).
    explicit ModelGenerator(std::uint32_t seed, bool loose = false) : random_(seed), loose_(loose) {}

    AttributedString document() {
        TextBuilder builder;
        int blocks = between(1, 8);
        for (int i = 0; i < blocks; ++i) block(builder, i + 1 == blocks);
        return builder.build();
    }

private:
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

    // Pieces of text with the characters that Markdown gives meaning to.
    std::u16string piece() {
        static const std::vector<std::u16string> pieces = {
            u"a", u"word", u"Z9", u"snake_case", u"*", u"**", u"_", u"__", u"`", u"``", u"~", u"~~",
            u"<", u">", u"[", u"]", u"!", u"#", u"\\", u"&", u"&amp;", u"&#38;", u"(", u")", u"-",
            u"+", u"1.", u"2)", u"|", u"\u2028", u"\U0001F600", u"e\u0301", u"\u00A0", u"'", u"\"",
            u"---", u"<u>", u"http://x.y", u"\u05D0", u"\u0663", u";", u".", u"*a*", u"_b_",
        };
        return pick(pieces);
    }

    // A run text: no space or tab at its edges, none only of white space.
    std::u16string runText() {
        std::u16string text = piece();
        int more = between(0, 3);
        for (int i = 0; i < more; ++i) {
            if (chance(40)) text += chance(80) ? u" " : u"\t";
            text += piece();
        }
        bool onlyWhiteSpace = text.find_first_not_of(u" \t\u00A0\u2028") == std::u16string::npos;
        if (onlyWhiteSpace) text += u"a";
        if (loose_ && chance(25)) text.insert(0, chance(70) ? u" " : u"  ");
        if (loose_ && chance(25)) text += chance(70) ? u" " : u"\t";
        return text;
    }

    Attributes runStyles(bool allowCode) {
        Attributes attributes;
        if (chance(30)) attributes.insert_or_assign(ikBold, true);
        if (chance(30)) attributes.insert_or_assign(ikItalic, true);
        if (chance(15)) attributes.insert_or_assign(ikUnderline, true);
        if (chance(15)) attributes.insert_or_assign(ikStrikethrough, true);
        if (chance(10)) attributes.insert_or_assign(ikMark, true);
        if (allowCode && chance(15)) attributes.insert_or_assign(ikCode, true);
        return attributes;
    }

    void inlineContent(TextBuilder& builder, bool plainParagraph) {
        static const std::vector<std::string> urls = {
            "https://example.com/a", "f(x)", "a b", "https://x.y/?q=1&amp;r=2", "x\\y", "mailto:a@b.c",
            "\xC3\xA9t\xC3\xA9", "#frag", "ab:c",
        };
        static const std::vector<std::string> sources = {"assets/A.png", "a b.png", "p(1).png", "x\\*y", "",
                                                         "a\"&amp;.png"};
        static const std::vector<std::string> alts = {"", "cat", "a [b] *c* `d` <e> ~f~ _g_", "&amp; \"q\"",
                                                      "x\\", "\xF0\x9F\x98\x80"};
        if ((plainParagraph || loose_) && chance(20)) builder.text(chance(50) ? u"  " : u"\t");
        int runs = between(1, 5);
        for (int i = 0; i < runs; ++i) {
            if (chance(12)) {
                std::optional<double> width;
                if (chance(50)) width = between(1, 2000);
                Attributes attributes = image(pick(sources), pick(alts), width);
                for (const auto& [key, value] : runStyles(false)) attributes.insert_or_assign(key, value);
                if (chance(20)) attributes.insert_or_assign(linkAttributeKey, Url{pick(urls)});
                builder.text(MarkdownCodec::attachmentCharacter, attributes);
                continue;
            }
            Attributes attributes = runStyles(true);
            std::u16string text = runText();
            if (chance(15)) {
                std::string url = pick(urls);
                attributes.insert_or_assign(linkAttributeKey, Url{url});
                if (chance(40)) text = utf16(url);
            }
            builder.text(text, attributes);
        }
    }

    void block(TextBuilder& builder, bool last) {
        static const std::vector<BlockType> types(allBlockTypes.begin(), allBlockTypes.end());
        BlockType type = pick(types);
        BlockInfo info(type);
        if (isListItem(type)) info.depth = between(0, 5);
        if (type == BlockType::checklist) info.checked = chance(50);
        if (type == BlockType::code) {
            static const std::vector<std::optional<std::string>> languages = {std::nullopt, "js", "c++", "a`b"};
            info.codeLanguage = pick(languages);
            int lines = between(1, 3);
            for (int i = 0; i < lines; ++i) {
                static const std::vector<std::u16string> code = {
                    u"", u"  indented *not emphasis*", u"```", u"  ````  ", u"~~~", u"a\u2028b", u"<br> & \\",
                    u"# not a heading", u"\t- [ ] not a list",
                };
                builder.block(info).text(pick(code));
            }
            if (last) builder.block();
            return;
        }
        builder.block(info);
        if (type == BlockType::horizontalRule) {
            if (last) builder.block();
            return;
        }
        if (chance(10)) {
            if (last && type != BlockType::paragraph) builder.text("x");
            return;
        }
        inlineContent(builder, type == BlockType::paragraph);
    }

    std::mt19937 random_;
    bool loose_;
};

}  // namespace

TEST(MarkdownRoundTrip, WriteThenReadGivesBackTheModel) {
    int failures = 0;
    for (std::uint32_t seed = 1; seed <= 3000 && failures < 5; ++seed) {
        AttributedString model = ModelGenerator(seed).document();
        std::string markdown = MarkdownCodec::markdown(model);
        AttributedString read = MarkdownCodec::attributedString(markdown);
        if (read == model) continue;
        ++failures;
        ADD_FAILURE() << "seed " << seed << "\nmarkdown:\n" << markdown << "model:\n" << describe(model)
                      << "read:\n" << describe(read);
    }
}

// Any text, white space at run and paragraph edges included, reads back the same up to the
// white space that writing moves or drops, and what was written once is written again as is.
TEST(MarkdownRoundTrip, AnyTextReadsBackAndWritesTheSameBytesAgain) {
    int failures = 0;
    for (std::uint32_t seed = 1; seed <= 3000 && failures < 5; ++seed) {
        AttributedString model = ModelGenerator(seed, true).document();
        std::string markdown = MarkdownCodec::markdown(model);
        AttributedString read = MarkdownCodec::attributedString(markdown);
        std::string again = MarkdownCodec::markdown(read);
        if (sameUpToWhiteSpace(model, read) && again == markdown) continue;
        ++failures;
        ADD_FAILURE() << "seed " << seed << "\nmarkdown:\n" << markdown << "again:\n" << again << "model:\n"
                      << describe(model) << "read:\n" << describe(read);
    }
}

TEST(MarkdownRoundTrip, ReadingThenWritingReachesAFixedPoint) {
    for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
        std::string first = MarkdownCodec::markdown(ModelGenerator(seed).document());
        // Mangle the written text a little so that reading has something to normalise.
        std::string mangled = first;
        if (seed % 3 == 0) mangled.insert(0, "* ");
        if (seed % 5 == 0) mangled += "  trailing  \r\n";
        std::string once = MarkdownCodec::markdown(MarkdownCodec::attributedString(mangled));
        std::string twice = MarkdownCodec::markdown(MarkdownCodec::attributedString(once));
        ASSERT_EQ(twice, once) << "seed " << seed << "\nfrom:\n" << mangled;
    }
}

// The plain paragraphs read one at a time, without styled text, are those of the styled text.
TEST(MarkdownRoundTrip, PlainParagraphsAgreeWithTheStyledReading) {
    const std::vector<std::string> pieces = {
        "a", " ", "  ", "\t", "\n", "\r", "\r\n", "\xE2\x80\xA9", "# ", "- ", "* ", "1. ", "> ", "- [x] ", "---",
        "```", "~~~", "```js", "**b**", "_i_", "`c`", "~~s~~", "<u>", "</u>", "<br>", "&#10;", "&#13;", "&amp;",
        "![alt](src)", "<img src=\"s\" width=\"3\">", "[l](u)", "<x>", "\xEF\xBF\xBC", "\xE2\x80\xA8", "\\", "é", "\xFF",
    };
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        std::string markdown;
        if (i < 1000) {
            markdown = MarkdownCodec::markdown(ModelGenerator(static_cast<std::uint32_t>(i + 1), true).document());
        } else {
            int count = std::uniform_int_distribution<int>(0, 14)(random);
            for (int k = 0; k < count; ++k)
                markdown += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        ASSERT_EQ(MarkdownCodec::plainParagraphs(markdown),
                  MarkdownCodec::plainParagraphs(MarkdownCodec::attributedString(markdown)))
            << markdown;
    }
}

// Lines from real notes that once changed again on a second pass.
TEST(MarkdownRoundTrip, SecondPassKeepsTheBytesOfHardLines) {
    for (const char* markdown : {"+   - -\n", "-    - x\n", "- [link ](https://a.b)\n", "**bold **\n", "`  `*`x`*\n",
                                 "> \t# not a heading\n", "1.  \\- x\n"}) {
        std::string once = MarkdownCodec::markdown(MarkdownCodec::attributedString(markdown));
        std::string twice = MarkdownCodec::markdown(MarkdownCodec::attributedString(once));
        EXPECT_EQ(twice, once) << markdown;
    }
}
