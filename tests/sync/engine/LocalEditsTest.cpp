#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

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
        // The same change on both sides, and a line of the local side below it: only that line
        // goes in, beside the document's.
        {"check box", "- [ ] milk\n", "- [x] milk\n- eggs\n", "- [x] milk\n", "- [ ] milk\n",
         "- [x] milk\n- eggs\n", true},
        {"typo", "I saw teh cat.\n", "I saw the cat.\nmine\n", "I saw the cat.\n", "I saw teh cat.\n",
         "I saw the cat.\nmine\n", true},
        {"heading", "Title\n", "# Title\nmine\n", "# Title\n", "Title\n", "# Title\nmine\n", true},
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
        // Both sides changed the same lines differently: merged by whole lines onto the
        // document's, never as letters merged into the document's line or into its removal.
        {"replaced where removed", "first\nline 50 typed on 0\n", "first\nline 58 typed on 3\n", "first\n",
         "first\nline 50 typed on 0\n", "first\nline 58 typed on 3\n", true},
        {"removed where replaced", "first\nline 50 typed on 0\n", "first\n", "first\nline 58 typed on 3\n",
         "first\nline 50 typed on 0\n", "first\nline 58 typed on 3\n", true},
        {"replaced by different lines", "a\nline 99 typed on 2\n", "a\nline 115 typed on 1 mid-pass\n",
         "a\nline 107 typed on 0\n", "a\nline 99 typed on 2\n",
         "a\nline 107 typed on 0\nline 115 typed on 1 mid-pass\n", true},
        {"replaced and removed around", "a\nx 1\nx 2\nz\n", "a\nx 3\nz\n", "a\nx 2\nx 4\nz\n",
         "a\nx 1\nz\n", "a\nx 2\nx 4\nx 3\nz\n", true},
        {"same line put in, one more", "a\nold\n", "a\nnew\nmine\n", "a\nnew\ntheirs\n", "a\nold\n",
         "a\nnew\ntheirs\nmine\n", true},
        {"kept what they removed", "ab", "aXb", "X", "ab", "X\naXb", true},
        // Different words of one line: merged by letters, both kept.
        {"different words", "the quick fox\n", "the slow fox\n", "the quick dog\n", "the slow fox\n",
         "the quick dog\n", false},
        // Characters of several bytes.
        {"accents", "caf\u00e9 na\u00efve\n", "caf\u00e8 na\u00efve\n\u00e0\n", "caf\u00e8 na\u00efve\n",
         "caf\u00e9 na\u00efve\n", "caf\u00e8 na\u00efve\n\u00e0\n", true},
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
    for (int line = 0; line < 1100; ++line) {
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
    EXPECT_EQ(edits->atBase, base);
    EXPECT_EQ(edits->atCurrent, "a\xfe" "b\n" "a\xff" "c\n");
}

namespace {

std::vector<std::string> linesOfText(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the document ends with, line by line, for texts whose lines are all different: the
// lines written beside the document's (atCurrent), then the edit made at the base merged in as
// the engine merges it, each line inserted there right after the base line before it.
std::map<std::string, int> mergedLines(const std::string& base, const LocalEdits& edits) {
    const std::vector<std::string> before = linesOfText(base);
    const std::vector<std::string> written = linesOfText(edits.atBase);
    std::vector<std::string> result = linesOfText(edits.atCurrent);
    auto in = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    std::erase_if(result, [&](const std::string& line) { return in(before, line) && !in(written, line); });
    std::size_t place = 0;  // where the next inserted line goes
    for (const std::string& line : written) {
        if (in(before, line)) {
            // After the nearest base line up to this one that the document still holds.
            for (auto at = std::find(before.begin(), before.end(), line);; --at) {
                if (auto found = std::find(result.begin(), result.end(), *at); found != result.end()) {
                    place = static_cast<std::size_t>(found - result.begin()) + 1;
                    break;
                }
                if (at == before.begin()) {
                    place = 0;
                    break;
                }
            }
            continue;
        }
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(place++), line);
    }
    std::map<std::string, int> counts;
    for (const std::string& line : result) ++counts[line];
    return counts;
}

}  // namespace

// A base of different lines; both sides make the same edit (a line changed or added) and each
// may remove a line and add one of its own anywhere. Merged, every line stands once: the shared
// edit, both own lines and the base's lines that neither side removed.
TEST(LocalEditsTest, SeededEditsOfLinesEndWithEveryLineOnce) {
    for (unsigned seed = 0; seed < 1000; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
        int made = 0;
        auto line = [&](const std::string& kind) { return kind + " " + std::to_string(made++); };
        std::vector<std::string> base;
        for (std::size_t count = 1 + pick(8); base.size() < count;) base.push_back(line("base"));
        std::vector<std::string> shared = base;
        const std::size_t at = pick(base.size());
        if (pick(2) == 0) {
            shared[at] = "- [x] " + shared[at];
        } else {
            shared.insert(shared.begin() + static_cast<std::ptrdiff_t>(pick(base.size() + 1)), line("both"));
        }
        std::map<std::string, int> expected;
        for (const std::string& each : shared) expected[each] = 1;
        auto side = [&](const std::string& own) {
            std::vector<std::string> lines = shared;
            if (pick(2) == 0) {
                const std::string removed = lines[pick(lines.size())];
                if (removed.starts_with("base")) {
                    expected.erase(removed);
                    std::erase(lines, removed);
                }
            }
            for (std::size_t added = pick(3); added > 0; --added) {
                const std::string mine = line(own);
                expected[mine] = 1;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), mine);
            }
            std::string text;
            for (const std::string& each : lines) text += each + "\n";
            return text;
        };
        const std::string local = side("local");
        const std::string current = side("theirs");
        std::string baseText;
        for (const std::string& each : base) baseText += each + "\n";

        auto edits = LocalEdits::split(baseText, local, current);
        ASSERT_TRUE(edits.has_value());
        EXPECT_EQ(mergedLines(baseText, *edits), expected) << "base:\n" << baseText << "local:\n" << local
                                                           << "current:\n" << current;
    }
}
