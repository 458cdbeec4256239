// Two computers make the same edit to one note; one of them also adds a line of its own. Whichever
// passes first, the same edit counts once and the own line is kept.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::MemoryService;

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

void expectCountedOnce(const SameEdit& edit, bool ownLineFirst) {
    SCOPED_TRACE(ownLineFirst ? "own line first" : "own line second");
    auto service = std::make_shared<MemoryService>();
    CrashComputer plain{service};
    CrashComputer own{service};
    const Uuid id = plain.order()[0];
    plain.store->update(id, edit.start);
    plain.start();
    plain.settle();
    own.start();
    own.settle();
    ASSERT_EQ(own.texts(), std::vector<std::string>{edit.start});

    plain.store->update(id, edit.edited);
    own.store->update(id, edit.editedOwn);
    plain.store->flush();
    own.store->flush();
    CrashComputer& first = ownLineFirst ? own : plain;
    CrashComputer& second = ownLineFirst ? plain : own;
    first.sync();
    second.sync();
    first.sync();
    for (CrashComputer* each : {&plain, &own}) {
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
        EXPECT_EQ(each->texts(), std::vector<std::string>{edit.editedOwn});
    }
}

class SyncSameEditTest : public ::testing::TestWithParam<SameEdit> {};

}  // namespace

TEST_P(SyncSameEditTest, CountsOnceBesideALineOfOneComputer) {
    expectCountedOnce(GetParam(), false);
    expectCountedOnce(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Edits, SyncSameEditTest, ::testing::ValuesIn(sameEdits),
                         [](const ::testing::TestParamInfo<SameEdit>& info) {
                             std::string name;
                             for (const char* at = info.param.what; *at; ++at) {
                                 if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                             }
                             return name;
                         });
