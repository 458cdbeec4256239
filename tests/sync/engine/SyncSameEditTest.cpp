// Two computers make the same edit to one note; one of them also adds a line of its own. Whichever
// passes first, the same edit counts once and the own line is kept. And two computers changing one
// line differently end with whole lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sync/engine/ConcurrentEdit.h"
#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::MemoryService;
using inkslate::test::testName;

namespace {

struct SameEdit {
    const char* what;
    const char* start;
    const char* edited;       // on both computers
    const char* editedOwn;    // on the second, with its own line too
};

const SameEdit sameEdits[] = {
    {"check box", "- [ ] milk\n", "- [x] milk\n", "- [x] milk\n- eggs\n"},
    {"typo", "I saw teh cat.\n", "I saw the cat.\n", "I saw the cat.\nmine\n"},
    {"heading", "Title\n", "# Title\n", "# Title\nmine\n"},
    {"line added", "a\n", "a\nb\n", "a\nb\nmine\n"},
    {"line added, no final line end", "a", "a\nb", "a\nb\nmine"},
};

// Two computers share a note holding start; each edits it offline (a to textOfA, b to
// textOfB), then they pass in the order asked, the first once more. Each computer's texts.
struct Ends {
    std::vector<std::string> a;
    std::vector<std::string> b;
};

Ends editOnBoth(const std::string& start, const std::string& textOfA, const std::string& textOfB, bool aFirst) {
    auto service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
    const Uuid id = a.order()[0];
    a.store->update(id, start);
    a.start();
    a.settle();
    b.start();
    b.settle();
    EXPECT_EQ(b.texts(), std::vector<std::string>{start});

    a.store->update(id, textOfA);
    b.store->update(id, textOfB);
    a.store->flush();
    b.store->flush();
    CrashComputer& first = aFirst ? a : b;
    CrashComputer& second = aFirst ? b : a;
    first.sync();
    second.sync();
    first.sync();
    EXPECT_EQ(a.engine->lastError(), std::nullopt);
    EXPECT_EQ(b.engine->lastError(), std::nullopt);
    return {a.texts(), b.texts()};
}

void expectCountedOnce(const SameEdit& edit, bool ownLineFirst) {
    SCOPED_TRACE(ownLineFirst ? "own line first" : "own line second");
    const Ends ends = editOnBoth(edit.start, edit.edited, edit.editedOwn, !ownLineFirst);
    for (const auto* texts : {&ends.a, &ends.b}) EXPECT_EQ(*texts, std::vector<std::string>{edit.editedOwn});
}

class SyncSameEditTest : public ::testing::TestWithParam<SameEdit> {};

}  // namespace

TEST_P(SyncSameEditTest, CountsOnceBesideALineOfOneComputer) {
    expectCountedOnce(GetParam(), false);
    expectCountedOnce(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Edits, SyncSameEditTest, ::testing::ValuesIn(sameEdits),
                         [](const auto& info) { return testName(info.param.what); });

namespace {

using DifferentEdits = inkslate::test::ConcurrentEdit;

class SyncDifferentEditsTest : public ::testing::TestWithParam<DifferentEdits> {};

const DifferentEdits differentEdits[] = {
    {"line replaced, removed there", "first\nline 50 typed on 0\n", "first\nline 58 typed on 3\n", "first\n",
     {"first\nline 58 typed on 3\n"}},
    {"line replaced on both", "a\nline 99 typed on 2\n", "a\nline 115 typed on 1 mid-pass\n",
     "a\nline 107 typed on 0\n",
     {"a\nline 115 typed on 1 mid-pass\nline 107 typed on 0\n", "a\nline 107 typed on 0\nline 115 typed on 1 mid-pass\n"}},
    {"different words of a line", "the quick fox\n", "the slow fox\n", "the quick dog\n", {"the slow dog\n"}},
};

}  // namespace

TEST_P(SyncDifferentEditsTest, EndWithWholeLines) {
    const DifferentEdits& edit = GetParam();
    for (const bool oneFirst : {true, false}) {
        SCOPED_TRACE(oneFirst ? "one first" : "other first");
        const Ends ends = editOnBoth(edit.start, edit.one, edit.other, oneFirst);
        ASSERT_EQ(ends.a.size(), 1u);
        EXPECT_NE(std::ranges::find(edit.ends, ends.a[0]), edit.ends.end()) << ends.a[0];
        EXPECT_EQ(ends.b, ends.a);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, SyncDifferentEditsTest, ::testing::ValuesIn(differentEdits),
                         [](const auto& info) { return testName(info.param.what); });
