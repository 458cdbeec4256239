#include <gtest/gtest.h>

#include "sync/engine/LocalEdits.h"

using inkslate::LocalEdits;

namespace {

struct LocalEditsCase {
    const char* what;
    const char* base;
    const char* local;
    const char* current;
    const char* atBase;
    const char* atCurrent;
    bool held;
};

}  // namespace

TEST(LocalEditsTest, AChangeTheDocumentHoldsIsNotWrittenAgain) {
    const LocalEditsCase cases[] = {
        // The document holds none of the local changes: the local text is written at the base.
        {"different lines", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n", "a\nB\nc\n", "a\nb\nC\n", false},
        {"one place, different text", "x\n", "x\nmine\n", "x\ntheirs\n", "x\nmine\n", "x\ntheirs\n", false},
        // The same change on both sides, beside a change of the local text's own.
        {"check box", "- [ ] milk\n", "- [x] milk\n- eggs\n", "- [x] milk\n", "- [ ] milk\n- eggs\n",
         "- [x] milk\n", true},
        {"typo", "I saw teh cat.\n", "I saw the cat.\nmine\n", "I saw the cat.\n", "I saw teh cat.\nmine\n",
         "I saw the cat.\n", true},
        {"heading", "Title\n", "# Title\nmine\n", "# Title\n", "Title\nmine\n", "# Title\n", true},
        // The local text only added to the document's insertion: the rest goes beside it.
        {"line added after", "a\n", "a\nb\nc\n", "a\nb\n", "a\n", "a\nb\nc\n", true},
        {"no final line end", "a", "a\nb\nc", "a\nb", "a", "a\nb\nc", true},
        {"added around", "a\nc\n", "a\nx\nb\ny\nc\n", "a\nb\nc\n", "a\nc\n", "a\nx\nb\ny\nc\n", true},
        // The local change is part of what the document added: nothing to write.
        {"held inside", "a\n", "a\nb\n", "a\nb\nc\n", "a\n", "a\nb\nc\n", true},
        {"both removed", "a\nb\nc\n", "a\nc\n", "a\nc\nd\n", "a\nb\nc\n", "a\nc\nd\n", true},
        // A line the document added above starts like the changed one: the diff may take the
        // base's characters for part of that line; the change is still held.
        {"line added above alike", "- [ ] milk\n- eggs\n", "- [x] milk\n- eggs\n", "- tea\n- [x] milk\n- eggs\n",
         "- [ ] milk\n- eggs\n", "- tea\n- [x] milk\n- eggs\n", true},
        // The local text keeps characters the document removed: different changes, as before.
        {"kept what they removed", "ab", "aXb", "X", "aXb", "X", false},
        // Characters of several bytes are never cut.
        {"accents", "caf\u00e9 na\u00efve\n", "caf\u00e8 na\u00efve\n\u00e0\n", "caf\u00e8 na\u00efve\n",
         "caf\u00e9 na\u00efve\n\u00e0\n", "caf\u00e8 na\u00efve\n", true},
        {"emoji", "\U0001F600\n", "\U0001F601\n\U0001F602\n", "\U0001F601\n", "\U0001F600\n",
         "\U0001F601\n\U0001F602\n", true},
    };
    for (const LocalEditsCase& each : cases) {
        SCOPED_TRACE(each.what);
        auto edits = LocalEdits::split(each.base, each.local, each.current);
        ASSERT_TRUE(edits.has_value());
        EXPECT_EQ(edits->atBase, each.atBase);
        EXPECT_EQ(edits->atCurrent, each.atCurrent);
        EXPECT_EQ(edits->held, each.held);
    }
}

TEST(LocalEditsTest, DifferencesTooLargeToCompareAreLeftToTheMergeAtTheBase) {
    std::string base;
    std::string rewritten;
    for (int line = 0; line < 400; ++line) {
        base += "line " + std::to_string(line) + " of the note\n";
        rewritten += "row " + std::to_string(line * 7) + " in the text\n";
    }
    EXPECT_FALSE(LocalEdits::split(base, base + "mine\n", rewritten).has_value());
    EXPECT_FALSE(LocalEdits::split(base, rewritten, base + "theirs\n").has_value());
    // A local change as large, the document's small: compared.
    auto edits = LocalEdits::split(base, rewritten.substr(0, 1500) + base, base + "theirs\n");
    ASSERT_TRUE(edits.has_value());
    EXPECT_EQ(edits->atCurrent, base + "theirs\n");
}

TEST(LocalEditsTest, BytesThatAreNoUtf8StayAsTheyAre) {
    const std::string base = "a\xff" "b\n";
    auto edits = LocalEdits::split(base, "a\xff" "c\n", "a\xfe" "b\n");
    ASSERT_TRUE(edits.has_value());
    EXPECT_EQ(edits->atBase, "a\xff" "c\n");
    EXPECT_EQ(edits->atCurrent, "a\xfe" "b\n");
}
