#include <gtest/gtest.h>

#include <string>

#include <QScrollBar>
#include <QTextBlock>

#include "tests/app/editor/EditorFixture.h"

using namespace inkslate;

namespace {

class ReloadKeepsThePlaceTest : public test::EditorFixture {
protected:
    static std::string withoutMarks(std::string text) {
        std::erase(text, '|');
        return text;
    }
    QString paragraphAtTop() {
        const auto [top, into] = view.blockLayout().paragraphAt(view.verticalScrollBar()->value());
        return view.document()->findBlockByNumber(top).text();
    }
};

// Lines enough below a note that a change of them all reads the note afresh.
std::string lines(const char* words) {
    std::string text;
    for (int i = 0; i < 2500; ++i) text += std::string(words) + " " + std::to_string(i) + "\n";
    return text;
}

}  // namespace

// Another computer's change arrives while the user types in a line ("|" marks the caret, two
// of them a selection): the caret and the selection stay in that line, before the same words,
// wherever the change put the line, also where it added and removed lines around it or moved
// the line itself; where it removed the line, the caret goes to the start of the line that now
// stands there. Each change is loaded in place and, with the rest of a long note changed too,
// read afresh.
TEST_F(ReloadKeepsThePlaceTest, TheCaretAndTheSelectionFollowTheirParagraph) {
    struct Case {
        const char* name;
        const char* mine;    // the text with the caret or selection before the change
        const char* theirs;  // the changed text with where they must be
    };
    const Case cases[] = {
        {"items ticked and edited, a line added and one removed above the caret",
         "# Packing\n- [ ] passport\n- [ ] phone charger\n- [ ] socks\n- [ ] book\n- [ ] sunglasses\n- [ ] sunscreen\n"
         "- [ ] hat\n- [ ] swimsuit\n- [ ] beach |towel\n- [ ] flip flops\n- [ ] toothbrush\n- [ ] toothpaste\n"
         "- [ ] shampoo\n- [ ] razor\n- [ ] pyjamas\n- [ ] t-shirts\n- [ ] shorts\n- [ ] snacks\n",
         "# Packing\n- [x] passport\n- [ ] phone charger\n- [ ] adapter plug\n- [ ] socks x5\n- [x] sunglasses\n"
         "- [ ] sunscreen\n- [ ] hat\n- [ ] swimsuit\n- [ ] beach |towel\n- [x] flip flops\n- [ ] toothbrush\n"
         "- [ ] toothpaste\n- [ ] shampoo\n- [ ] razor\n- [ ] pyjamas\n- [ ] t-shirts\n- [ ] shorts\n- [ ] snacks\n"},
        {"the same and a line removed below the caret",
         "# Packing\n- [ ] passport\n- [ ] phone charger\n- [ ] socks\n- [ ] book\n- [ ] sunglasses\n- [ ] sunscreen\n"
         "- [ ] hat\n- [ ] swimsuit\n- [ ] beach |towel\n- [ ] flip flops\n- [ ] toothbrush\n- [ ] toothpaste\n"
         "- [ ] shampoo\n- [ ] razor\n- [ ] pyjamas\n- [ ] t-shirts\n- [ ] shorts\n- [ ] snacks\n",
         "# Packing\n- [x] passport\n- [ ] phone charger\n- [ ] adapter plug\n- [ ] socks x5\n- [x] sunglasses\n"
         "- [ ] sunscreen\n- [ ] hat\n- [ ] swimsuit\n- [ ] beach |towel\n- [x] flip flops\n- [ ] toothbrush\n"
         "- [ ] toothpaste\n- [ ] shampoo\n- [ ] pyjamas\n- [ ] t-shirts\n- [ ] shorts\n- [ ] snacks\n"},
        {"the caret's section moved above the first",
         "# A\na1\na2\n# B\nb1 edited|\nb2\n# C\nc1\n",
         "# B\nb1 edited|\nb2\n# A\na1\na2\n# C\nc1\n"},
        {"a word selected in the moved section",
         "# A\na1\na2\n# B\nb1 |edited|\nb2\n# C\nc1\n",
         "# B\nb1 |edited|\nb2\n# A\na1\na2\n# C\nc1\n"},
        {"the caret's item moved to the top",
         "- alpha one\n- bravo two\n- charlie three\n- delta fourth|\n- echo five\n",
         "- delta fourth|\n- alpha one\n- bravo two\n- charlie three\n- echo five\n"},
        {"the caret's line moved to the top and typed into elsewhere: after dog",
         "Pets\n\nthe cat sleeps\n\nthe red big dog| barks\n\nthe bird sings\n",
         "the red big dog| barks fast\n\nPets\n\nthe cat sleeps\n\n\nthe bird sings\n"},
        {"the same, typed into before the caret elsewhere: after red",
         "Pets\n\nthe cat sleeps\n\nthe red |dog barks fast\n\nthe bird sings\n",
         "the red |big dog barks fast\n\nPets\n\nthe cat sleeps\n\n\nthe bird sings\n"},
        {"the caret's line removed: the start of the line standing there",
         "- [ ] passport\n- [ ] bo|ok\n- [ ] hat\n- [ ] swimsuit\n",
         "- [ ] passport\n- [ ] |hat\n- [ ] swimsuit\n- [ ] sunscreen\n"},
    };
    for (const Case& c : cases) {
        for (const bool afresh : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (afresh ? ", read afresh" : ", in place"));
            const std::string mine = c.mine + (afresh ? "\n" + lines("mine, a line further down the note") : "");
            const std::string theirs = c.theirs + (afresh ? "\n" + lines("theirs, a line further down the note") : "");
            ASSERT_EQ(NoteTextView::readsAfresh(withoutMarks(mine), withoutMarks(theirs)), afresh);
            load(mine);
            const auto [text, expected] = unmarked(theirs);
            ASSERT_TRUE(expected);
            view.reload(withoutMarks(theirs));
            ASSERT_EQ(markdown(), withoutMarks(theirs));
            EXPECT_EQ(view.selectedRange(), *expected)
                << "in \"" << view.textCursor().block().text().toStdString() << "\" at "
                << view.textCursor().positionInBlock();
        }
    }
}

// The paragraph at the top of the view is found the same way: followed where it moved, or the
// one now standing where it stood when it was removed.
TEST_F(ReloadKeepsThePlaceTest, TheParagraphAtTheTopOfTheViewFollowsTheSameWay) {
    std::string note;
    for (int i = 0; i < 300; ++i) note += "line " + std::to_string(i) + " of the note\n";
    const auto without = [&](const std::string& line) {
        std::string text = note;
        text.erase(text.find(line), line.size());
        return text;
    };
    struct Case {
        const char* name;
        std::string theirs;
        const char* top;
    };
    const Case cases[] = {
        {"moved to the start", "line 150 of the note\n" + without("line 150 of the note\n"), "line 150 of the note"},
        {"removed", without("line 150 of the note\n"), "line 151 of the note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.load(std::string_view(note));
        view.blockLayout().completeLayout();
        view.verticalScrollBar()->setValue(static_cast<int>(view.blockLayout().paragraphTop(150)));
        ASSERT_EQ(paragraphAtTop(), QStringLiteral("line 150 of the note"));
        view.reload(c.theirs);
        EXPECT_EQ(paragraphAtTop(), QString::fromUtf8(c.top));
    }
}
