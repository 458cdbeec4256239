// Two, three and four computers edit one note from the same start and meet in every order of
// passes we can name: one after the other, at once, and with their histories joined in groups
// before they all meet (one computer joins another's edit with its own, a third joins that join
// or the first edit alone, and so on). Whatever the grouping, every computer ends with the same
// text, one a user accepts: each typed line once, a moved line once, a line added between lines
// edited elsewhere still between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/sync/engine/CrashComputer.h"
#include "tests/sync/engine/SeveralComputersEdit.h"
#include "tests/sync/engine/ServiceView.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::inEveryOrder;
using inkslate::test::MemoryService;
using inkslate::test::ServiceView;
using inkslate::test::testName;

namespace {

using Shape = inkslate::test::SeveralComputersEdit;

// A grouping: the passes after every computer made its edit, in order, separated by spaces. A
// pass is `who` or `who:seen`. A lowercase who is that computer's first pass after its edit, an
// uppercase one a later pass. seen names what the pass's pull sees besides what its computer
// saw before: a lowercase letter what that computer knew after its first pass (its edit and what
// that pass saw), an uppercase one what it knew after its latest later pass, `*` everything the
// service holds. So "a b c A:b C:a B:*" is: all three push before seeing each other, A joins b's
// edit with its own, C joins a's with its own, and B sees everything. After the grouping every
// computer passes in turn, seeing everything, until a round sends nothing.
const char* const twoComputerGroupings[] = {
    "a b:*",          // A first
    "b a:*",          // B first
    "a b",            // at once, A joins
    "b a B:*",        // at once, B joins
    "a b A:b B:a",    // at once, both join at once
};

const char* const threeComputerGroupings[] = {
    // One after the other.
    "a b:* c:*",
    "a c:* b:*",
    "b a:* c:*",
    "b c:* a:*",
    "c a:* b:*",
    "c b:* a:*",
    // Two at once, the third sees both; one first, two at once after it.
    "a b c:*",
    "a c b:*",
    "b c a:*",
    "a b:a c:a",
    // All at once, then one joins all three, or all three join at once.
    "a b c A:*",
    "a b c B:*",
    "a b c C:*",
    "a b c A:bc B:ac C:ab",
    // A pair, then that join with the third: by the same computer, the pair's other, the third.
    "a b c A:b A:c",
    "a b c A:b B:*",
    "a b c A:b C:*",
    "a b c B:c B:a",
    "a b c B:c C:*",
    "a b c B:c A:*",
    "a b c C:a C:b",
    "a b c C:a A:*",
    "a b c C:a B:*",
    // A pair joined on both of its computers at once, then the third.
    "a b c A:b B:a C:*",
    // Two pairs sharing one edit, then both joins meet.
    "a b c A:b C:a B:*",
    "a b c B:c A:b C:*",
    "a b c C:a B:c A:*",
    "a b c A:b C:b B:*",
    "a b c A:b C:a A:C",
    // A pair joined while another computer joins all three at once (it did not see the pair's
    // join yet): the two joins share two edits, so they meet from a base that is itself parted.
    "a b c A:b B:ac",
    "a b c A:b C:ab",
    "a b c B:c A:bc",
    "a b c C:a B:ac",
    "a b c A:b C:a B:ac",
    // Three pairs, then they meet.
    "a b c A:b B:c C:a",
    "a b c A:c B:a C:b",
};

const char* const fourComputerGroupings[] = {
    // One after the other, in each direction.
    "a b:* c:* d:*",
    "d c:* b:* a:*",
    // All at once, then one joins all four, or all four join at once.
    "a b c d A:*",
    "a b c d D:*",
    "a b c d A:bcd B:acd C:abd D:abc",
    // Pairs, then the pairs' joins meet.
    "a b c d A:b C:d A:C",
    "a b c d A:c B:d B:A",
    "a b c d A:d B:c",
    // One computer takes the others one by one, in each direction.
    "a b c d A:b A:c A:d",
    "a b c d D:c D:b D:a",
    // Each joins the join before it with its own edit, in each direction.
    "a b c d A:b C:A D:C",
    "a b c d D:c B:D A:B",
    // Overlapping groups, some joined at once.
    "a b c d A:b C:abd",
    "a b c d A:b C:d B:acd D:abc",
    "a b c d A:b C:a D:c B:*",
    "a b c d A:b B:c C:d D:a",
    "a b c d A:b C:d D:ab",
};

std::vector<const char*> groupingsFor(std::size_t computers) {
    switch (computers) {
        case 2: return {std::begin(twoComputerGroupings), std::end(twoComputerGroupings)};
        case 3: return {std::begin(threeComputerGroupings), std::end(threeComputerGroupings)};
        case 4: return {std::begin(fourComputerGroupings), std::end(fourComputerGroupings)};
    }
    return {};
}

// A line with each computer's addition to its end once: all in one line, or some kept as versions
// of the line of their own (the line each computer wrote), in any order. Between before and after.
std::vector<std::string> eachAdditionOnce(const std::string& before, const std::string& line,
                                          std::vector<std::string> additions, const std::string& after) {
    std::ranges::sort(additions);
    std::vector<std::string> ends;
    do {
        // Each bit says whether a line starts before that addition (the first always does).
        for (unsigned breaks = 0; breaks < (1u << (additions.size() - 1)); ++breaks) {
            std::string end = before + line + additions[0];
            for (std::size_t at = 1; at < additions.size(); ++at)
                end += ((breaks >> (at - 1)) & 1u ? "\n" + line : std::string()) + additions[at];
            ends.push_back(end + "\n" + after);
        }
    } while (std::ranges::next_permutation(additions).found);
    return ends;
}

std::string pastedLines() {
    std::string lines;
    for (int line = 1; line <= 50; ++line) lines += "pasted line " + std::to_string(line) + "\n";
    return lines;
}

const Shape twoComputers[] = {
    // Moved lines. Where git's line merge is clean its text stands, but a line both moved,
    // unchanged, to two places stands once, at the upper; where the side that ticked a moved item holds it as it was too, the tick stays
    // where it was made.
    {"moved item checked, a new one added", "- [ ] call Anna\n- [ ] buy milk\n",
     {"- [ ] buy milk\n- [ ] call Anna\n", "- [x] call Anna\n- [ ] buy milk\n- [ ] call Anna\n"},
     {"- [x] call Anna\n- [ ] buy milk\n- [ ] call Anna\n"}},
    {"line moved on both", "a\nb\nc\nd\n", {"d\na\nb\nc\n", "a\nd\nb\nc\n"}, {"d\na\nb\nc\n"}},
    {"added between lines edited on the other", "- milk\n- bread\n",
     {"- milk\n- butter\n- bread\n", "- milk, 2 l\n- bread, brown\n"}, {"- milk, 2 l\n- butter\n- bread, brown\n"}},
    {"pasted between lines edited on the other", "top\nbottom\n",
     {"top\n" + pastedLines() + "bottom\n", "top, edited\nbottom, edited\n"},
     {"top, edited\n" + pastedLines() + "bottom, edited\n"}},
    // A paragraph removed with its blank line, while the other computer edits it.
    {"paragraph removed, edited on the other",
     "Lunch is on Friday.\n\nRemove or edit this line please.\n\nLast line stays.\n",
     {"Lunch is on Friday.\n\nLast line stays.\n",
      "Lunch is on Friday.\n\nRemove or edit this line please. Edited on B.\n\nLast line stays.\n"},
     {"Lunch is on Friday.\n\nRemove or edit this line please. Edited on B.\n\nLast line stays.\n"}},
};

const Shape threeComputers[] = {
    // Lines added at one place.
    {"each adds an item at the end", "list\n- one\n",
     {"list\n- one\n- from A\n", "list\n- one\n- from B\n", "list\n- one\n- from C\n"},
     inEveryOrder("list\n- one\n", {"- from A\n", "- from B\n", "- from C\n"}, "")},
    {"each adds a line between", "a\nz\n", {"a\nfrom A\nz\n", "a\nfrom B\nz\n", "a\nfrom C\nz\n"},
     inEveryOrder("a\n", {"from A\n", "from B\n", "from C\n"}, "z\n")},
    // Removed on one, added to at one place on the others: each addition once, in one line or
    // in versions of it (where the removal was the base the additions met at).
    {"removed on one, added to on two", "a\nitem\nz\n", {"a\nz\n", "a\nitem, B\nz\n", "a\nitem, C\nz\n"},
     eachAdditionOnce("a\n", "item", {", B", ", C"}, "z\n")},
    // Shapes two computers pass, on three.
    {"different words of a sentence", "The quick brown fox.\n",
     {"The quick red fox.\n", "The slow brown fox jumps.\n", "A quick brown fox.\n"}, {"A slow red fox jumps.\n"}},
    {"added between lines edited on the others", "- milk\n- bread\n",
     {"- milk\n- butter\n- bread\n", "- milk, 2 l\n- bread\n", "- milk\n- bread, brown\n"},
     {"- milk, 2 l\n- butter\n- bread, brown\n"}},
    {"box checked, item edited, other box checked", "- [ ] milk\n- [ ] eggs\n",
     {"- [x] milk\n- [ ] eggs\n", "- [ ] oat milk\n- [ ] eggs\n", "- [ ] milk\n- [x] eggs\n"},
     {"- [x] oat milk\n- [x] eggs\n"}},
    {"same fix on all, a line of its own on one", "I saw teh cat.\n",
     {"I saw the cat.\n", "I saw the cat.\n", "I saw the cat.\nmine\n"}, {"I saw the cat.\nmine\n"}},
};

const Shape fourComputers[] = {
    {"each adds a line", "list\n", {"list\nfrom A\n", "list\nfrom B\n", "list\nfrom C\n", "list\nfrom D\n"},
     inEveryOrder("list\n", {"from A\n", "from B\n", "from C\n", "from D\n"}, "")},
    {"each adds a line between", "a\nz\n", {"a\nfrom A\nz\n", "a\nfrom B\nz\n", "a\nfrom C\nz\n", "a\nfrom D\nz\n"},
     inEveryOrder("a\n", {"from A\n", "from B\n", "from C\n", "from D\n"}, "z\n")},
    {"removed on one, added to on three", "a\nitem\nz\n",
     {"a\nz\n", "a\nitem, B\nz\n", "a\nitem, C\nz\n", "a\nitem, D\nz\n"},
     eachAdditionOnce("a\n", "item", {", B", ", C", ", D"}, "z\n")},
};

struct Pass {
    std::size_t who;
    bool first;
    std::string seen;
};

std::vector<Pass> passesOf(const std::string& grouping) {
    std::vector<Pass> passes;
    std::size_t at = 0;
    while (at < grouping.size()) {
        const std::size_t end = std::min(grouping.find(' ', at), grouping.size());
        const std::string token = grouping.substr(at, end - at);
        at = end + 1;
        if (token.empty()) continue;
        const char who = token[0];
        passes.push_back({static_cast<std::size_t>(std::tolower(who) - 'a'), std::islower(who) != 0,
                          token.size() > 2 ? token.substr(2) : std::string()});
    }
    return passes;
}

// The computers share a note holding start and each edits it offline (computer i to edits[i],
// or the edits in reverse), then they pass as the grouping says and after it in turn, seeing
// everything, until a round sends nothing. Each computer's texts.
std::vector<std::vector<std::string>> editOnEvery(const Shape& shape, const std::string& grouping, bool reversed) {
    const std::size_t count = shape.edits.size();
    auto service = std::make_shared<MemoryService>();
    std::vector<std::unique_ptr<CrashComputer>> computers;
    std::vector<std::shared_ptr<ServiceView>> views;
    for (std::size_t which = 0; which < count; ++which) {
        computers.push_back(std::make_unique<CrashComputer>(service));
        views.push_back(std::make_shared<ServiceView>(service));
        computers.back()->api = views.back();
    }
    auto pass = [&](std::size_t which) {
        views[which]->showAll();
        computers[which]->sync();
    };
    const Uuid id = computers[0]->order()[0];
    computers[0]->store->update(id, shape.start);
    for (std::size_t which = 0; which < count; ++which) {
        views[which]->showAll();
        computers[which]->start();
        computers[which]->settle();
    }
    for (std::size_t which = 0; which < count; ++which) pass(which);
    for (const auto& computer : computers) EXPECT_EQ(computer->texts(), std::vector<std::string>{shape.start});

    for (std::size_t which = 0; which < count; ++which) {
        computers[which]->store->update(id, shape.edits[reversed ? count - 1 - which : which]);
        computers[which]->store->flush();
    }
    // What each computer knew after its first pass and after its latest later pass.
    std::map<char, std::set<std::int64_t>> knew;
    for (const Pass& step : passesOf(grouping)) {
        const char first = static_cast<char>('a' + step.who);
        const char label = step.first ? first : static_cast<char>('A' + step.who);
        if (!step.first && !knew.contains(first)) ADD_FAILURE() << "the grouping has " << label << " before " << first;
        for (const char seen : step.seen) {
            if (seen == '*') views[step.who]->showAll();
            else if (knew.contains(seen)) views[step.who]->show(knew[seen]);
            else ADD_FAILURE() << "the grouping shows " << seen << " before it passed";
        }
        computers[step.who]->sync();
        knew[label] = views[step.who]->known();
    }
    for (std::size_t which = 0; which < count; ++which) {
        if (!knew.contains(static_cast<char>('a' + which)))
            ADD_FAILURE() << "the grouping has no first pass of " << static_cast<char>('a' + which);
    }

    constexpr int rounds = 6;
    int round = 0;
    for (; round < rounds; ++round) {
        const std::int64_t before = service->content.lastSeq;
        for (std::size_t which = 0; which < count; ++which) pass(which);
        if (service->content.lastSeq == before) break;
    }
    EXPECT_LT(round, rounds) << "the computers still send changes after " << rounds << " rounds";
    std::vector<std::vector<std::string>> texts;
    for (const auto& computer : computers) {
        EXPECT_EQ(computer->engine->lastError(), std::nullopt);
        texts.push_back(computer->texts());
    }
    return texts;
}

class SyncSeveralComputersTest : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST_P(SyncSeveralComputersTest, EndAsAUserExpectsInEveryGrouping) {
    const Shape& shape = GetParam();
    // Two computers: each edit on either computer. More: the groupings name every computer in
    // every role already.
    const std::vector<bool> ways = shape.edits.size() == 2 ? std::vector<bool>{false, true} : std::vector<bool>{false};
    for (const char* grouping : groupingsFor(shape.edits.size())) {
        for (const bool reversed : ways) {
            SCOPED_TRACE(std::string(grouping) + (reversed ? ", edits the other way round" : ""));
            const auto texts = editOnEvery(shape, grouping, reversed);
            ASSERT_EQ(texts[0].size(), 1u);
            EXPECT_TRUE(std::ranges::find(shape.ends, texts[0][0]) != shape.ends.end())
                << "ends with " << ::testing::PrintToString(texts[0][0]);
            for (std::size_t which = 1; which < texts.size(); ++which)
                EXPECT_EQ(texts[which], texts[0]) << "on " << static_cast<char>('A' + which) << " and A";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TwoComputers, SyncSeveralComputersTest, ::testing::ValuesIn(twoComputers),
                         [](const auto& info) { return testName(info.param.what); });
INSTANTIATE_TEST_SUITE_P(ThreeComputers, SyncSeveralComputersTest, ::testing::ValuesIn(threeComputers),
                         [](const auto& info) { return testName(info.param.what); });
INSTANTIATE_TEST_SUITE_P(FourComputers, SyncSeveralComputersTest, ::testing::ValuesIn(fourComputers),
                         [](const auto& info) { return testName(info.param.what); });
