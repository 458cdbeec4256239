// Two computers edit one note at once, in many shapes, and pass one after the other (either
// first), in passes at once (each pulls before the other pushes), or with a push refused
// between. Whatever the order, both end with the same text, the one a user expects: whole lines,
// each edit once, a line beside an edited line on the side its writer put it.
// Then a note's document file put back from an older copy, or cut short at a pass's appended
// bytes, while the app is closed; and a mend after refused pushes that must not bring back a
// line another computer removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "tests/sync/engine/ConcurrentEdit.h"
#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::CrashPoint;
using inkslate::test::lineCounts;
using inkslate::test::MemoryService;
using inkslate::test::testName;

namespace {

using Shape = inkslate::test::ConcurrentEdit;

const Shape shapes[] = {
    // A word replaced at a line's start while the other computer types after it.
    {"word replaced at the start, typed after", "hello\n", "Hello\n", "hello there\n", {"Hello\nhello there\n"}},
    {"title fixed, typed after", "Tilte\nbody\n", "Title\nbody\n", "Tilte here\nbody\n", {"Tilte here\nTitle\nbody\n"}},
    {"line rewritten, a line added above", "first\nold line\n", "first\nadded\nold line\n", "first\nnew line\n",
     {"first\nadded\nnew line\n"}},
    // A line added beside a line the other computer edits.
    {"added under an edited line", "- milk\n- bread\n", "- milk\n- butter\n- bread\n", "- milk, 2 l\n- bread\n",
     {"- milk, 2 l\n- butter\n- bread\n"}},
    {"added above an edited line", "- milk\n- bread\n", "- milk\n- butter\n- bread\n", "- milk\n- bread, brown\n",
     {"- milk\n- butter\n- bread, brown\n"}},
    {"step added under a numbered step", "intro\nstep one\nend\n", "intro\nstep one\nstep two\nend\n",
     "intro\n1. step one\nend\n", {"intro\n1. step one\nstep two\nend\n"}},
    // Edits at different places of one line, additions at one place of it.
    {"different words of a sentence", "The quick brown fox.\n", "The quick red fox.\n", "The slow brown fox jumps.\n",
     {"The slow red fox jumps.\n"}},
    {"different words of a list item", "buy milk and eggs\n", "buy oat milk and eggs\n", "get milk and brown eggs\n",
     {"get oat milk and brown eggs\n"}},
    {"different words of a Chinese line", "今天天气很好我们去公园\n", "今天天气不好我们去公园\n",
     "今天天气很好我们去公园吧\n", {"今天天气不好我们去公园吧\n"}},
    {"both add to a heading", "## Jobs\n", "## Jobs for Saturday\n", "## Jobs this week\n",
     {"## Jobs for Saturday\n## Jobs this week\n"}},
    {"words removed around an insertion", "keep this sentence whole\n", "keep whole\n",
     "keep this B-inside sentence whole\n",
     {"keep whole\nkeep this B-inside sentence whole\n", "keep this B-inside sentence whole\nkeep whole\n"}},
    // The same edit on both.
    {"both check the box", "- [ ] milk\n", "- [x] milk\n", "- [x] milk\n", {"- [x] milk\n"}},
    {"both fix the typo", "I saw teh cat.\n", "I saw the cat.\n", "I saw the cat.\n", {"I saw the cat.\n"}},
    {"both add the same line", "a\n", "a\nb\n", "a\nb\n", {"a\nb\n"}},
    {"removed on one, rewritten on the other", "first\nline 88 typed on 3\nlast\n", "first\nlast\n",
     "first\nline 104 typed on 3\nlast\n", {"first\nline 104 typed on 3\nlast\n", "first\nlast\n"}},
    // Moves, splits, joins, indents, checks.
    {"line moved, edited", "one\ntwo\nthree\n", "two\nthree\none\n", "one!\ntwo\nthree\n",
     {"two\nthree\none!\n", "one!\ntwo\nthree\n"}},
    {"line moved, a line beside edited", "one\ntwo\nthree\n", "two\nthree\none\n", "one\ntwo!\nthree\n",
     {"two!\nthree\none\n"}},
    {"line split, the next edited", "alpha beta\nend\n", "alpha\nbeta\nend\n", "alpha beta\nthe end\n",
     {"alpha\nbeta\nthe end\n"}},
    {"line split, edited inside", "alpha beta gamma\n", "alpha beta\ngamma\n", "alpha BETA gamma\n",
     {"alpha BETA\ngamma\n", "alpha beta\ngamma\nalpha BETA gamma\n", "alpha BETA gamma\nalpha beta\ngamma\n"}},
    {"lines joined, the next edited", "one\ntwo\nend\n", "one two\nend\n", "one\ntwo\nthe end\n",
     {"one two\nthe end\n"}},
    {"lines joined, one edited", "one\ntwo\nend\n", "one two\nend\n", "one\ntwo!\nend\n",
     {"one two!\nend\n", "one two\none\ntwo!\nend\n", "one\ntwo!\none two\nend\n"}},
    {"item indented, edited", "- a\n- b\n- c\n", "- a\n  - b\n- c\n", "- a\n- b2\n- c\n", {"- a\n  - b2\n- c\n"}},
    {"item indented, a line added under", "- a\n- b\n- c\n", "- a\n  - b\n- c\n", "- a\n- b\n- b and\n- c\n",
     {"- a\n  - b\n- b and\n- c\n"}},
    {"box checked, item edited", "- [ ] milk\n- [ ] eggs\n", "- [x] milk\n- [ ] eggs\n",
     "- [ ] oat milk\n- [ ] eggs\n", {"- [x] oat milk\n- [ ] eggs\n"}},
    {"different boxes checked", "- [ ] milk\n- [ ] eggs\n", "- [x] milk\n- [ ] eggs\n", "- [ ] milk\n- [x] eggs\n",
     {"- [x] milk\n- [x] eggs\n"}},
    // Additions at one place, at the end.
    {"lines added at one place", "a\nc\n", "a\nfrom A\nc\n", "a\nfrom B\nc\n",
     {"a\nfrom A\nfrom B\nc\n", "a\nfrom B\nfrom A\nc\n"}},
    {"lines added at the end", "a\n", "a\nfrom A\n", "a\nfrom B\n", {"a\nfrom A\nfrom B\n", "a\nfrom B\nfrom A\n"}},
    {"lines added at the end, no final line end", "a", "a\nfrom A", "a\nfrom B",
     {"a\nfrom A\nfrom B", "a\nfrom B\nfrom A"}},
    // A paragraph removed while a line inside it is edited: the edited line stays, alone.
    {"paragraph removed, edited inside", "intro\n\npara one\npara two\npara three\n\nend\n", "intro\n\nend\n",
     "intro\n\npara one\npara two edited\npara three\n\nend\n",
     {"intro\n\npara two edited\n\nend\n", "intro\n\npara two edited\nend\n", "intro\npara two edited\n\nend\n"}},
};

enum class Passes { aFirst, bFirst, atOnce, refusedOnA, refusedOnB };

const char* describe(Passes passes) {
    switch (passes) {
        case Passes::aFirst: return "A first";
        case Passes::bFirst: return "B first";
        case Passes::atOnce: return "at once";
        case Passes::refusedOnA: return "A's push refused, then B";
        case Passes::refusedOnB: return "B's push refused, then A";
    }
    return "";
}

// Two computers share a note holding start; each edits it offline, then they pass as asked,
// and after that in turn until nothing is left to send. Each computer's texts.
struct Ends {
    std::vector<std::string> a;
    std::vector<std::string> b;
};

Ends editOnBoth(const Shape& shape, Passes passes) {
    auto service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
    const Uuid id = a.order()[0];
    a.store->update(id, shape.start);
    a.start();
    a.settle();
    b.start();
    b.settle();
    EXPECT_EQ(b.texts(), std::vector<std::string>{shape.start});

    a.store->update(id, shape.one);
    b.store->update(id, shape.other);
    a.store->flush();
    b.store->flush();
    switch (passes) {
        case Passes::aFirst:
            a.sync();
            b.sync();
            break;
        case Passes::bFirst:
            b.sync();
            a.sync();
            break;
        case Passes::atOnce:
            service->pullSeesUpTo = service->content.lastSeq;
            a.sync();
            b.sync();
            service->pullSeesUpTo.reset();
            break;
        case Passes::refusedOnA:
        case Passes::refusedOnB: {
            CrashComputer& refused = passes == Passes::refusedOnA ? a : b;
            CrashComputer& other = passes == Passes::refusedOnA ? b : a;
            service->failPush = [](const auto&) { return std::optional<std::size_t>(0); };
            refused.sync();
            EXPECT_NE(refused.engine->lastError(), std::nullopt);
            service->failPush = nullptr;
            other.sync();
            break;
        }
    }
    for (int round = 0; round < 3; ++round) {
        a.sync();
        b.sync();
    }
    EXPECT_EQ(a.engine->lastError(), std::nullopt);
    EXPECT_EQ(b.engine->lastError(), std::nullopt);
    return {a.texts(), b.texts()};
}

class SyncConcurrentEditsTest : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST_P(SyncConcurrentEditsTest, EndAsAUserExpectsInEveryOrderOfPasses) {
    const Shape& shape = GetParam();
    for (const Passes passes :
         {Passes::aFirst, Passes::bFirst, Passes::atOnce, Passes::refusedOnA, Passes::refusedOnB}) {
        SCOPED_TRACE(describe(passes));
        const Ends ends = editOnBoth(shape, passes);
        ASSERT_EQ(ends.a.size(), 1u);
        EXPECT_NE(std::ranges::find(shape.ends, ends.a[0]), shape.ends.end()) << ends.a[0];
        EXPECT_EQ(ends.b, ends.a);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SyncConcurrentEditsTest, ::testing::ValuesIn(shapes),
                         [](const auto& info) { return testName(info.param.what); });

namespace {

std::string plaitOf(const std::filesystem::path& folder, const Uuid& id) {
    return inkslate::test::fileBytes(folder / "sync" / "notes" / (id.string() + ".plait"));
}

// A note holding filler and `first`: A types three lines, syncing after each (the third pass also
// removes `first`); B adds a line; A types one more and quits. The document file of A's note as it
// lay before each of A's passes and before each write that appended to it, and both computers'
// folders at the end with the service then. With little filler each pass ends saving the file
// whole; with much, passes only append.
struct ThreePasses {
    Uuid id;
    std::vector<std::string> plaitBeforePass;
    // The file before each write of A's passes that appended to it.
    std::vector<std::string> plaitBeforeAppend;
    CrashPoint a;
    CrashPoint b;
};

ThreePasses typeInThreePasses(const std::string& filler) {
    auto service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
    ThreePasses run;
    run.id = a.order()[0];
    std::string text = filler + "first\n";
    a.store->update(run.id, text);
    a.start();
    a.settle();
    b.start();
    b.settle();
    std::string plait = plaitOf(a.folder.path(), run.id);
    a.files.afterWrite = [&] {
        std::string now = plaitOf(a.folder.path(), run.id);
        if (now.size() > plait.size() && now.starts_with(plait)) run.plaitBeforeAppend.push_back(plait);
        plait = std::move(now);
    };
    for (int pass = 1; pass <= 3; ++pass) {
        run.plaitBeforePass.push_back(plait);
        text += "typed on A " + std::to_string(pass) + "\n";
        if (pass == 3) text.erase(filler.size(), std::string("first\n").size());
        a.store->update(run.id, text);
        a.store->flush();
        a.sync();
        EXPECT_EQ(a.engine->lastError(), std::nullopt);
    }
    a.files.afterWrite = nullptr;
    b.sync();
    b.store->update(run.id, b.store->note(run.id)->markdown + "typed on B\n");
    b.store->flush();
    b.sync();
    a.store->update(run.id, text + "typed on A 4\n");
    a.quit();
    b.quit();
    run.a = a.crashPoint();
    run.b = b.crashPoint();
    return run;
}

// Launches both computers again, A with its note's document file holding plait, and lets them
// pass in turn. Each computer's texts.
Ends relaunchWith(const ThreePasses& run, const std::string& plait) {
    auto service = std::make_shared<MemoryService>(run.a.service);
    const std::filesystem::path file = run.a.folder->path() / "sync" / "notes" / (run.id.string() + ".plait");
    const std::string current = plaitOf(run.a.folder->path(), run.id);
    EXPECT_TRUE(AtomicFile::write(file, plait).has_value());
    CrashComputer a{service, &run.a.folder->path()};
    EXPECT_TRUE(AtomicFile::write(file, current).has_value());
    CrashComputer b{service, &run.b.folder->path()};
    a.start();
    b.start();
    for (int round = 0; round < 4; ++round) {
        a.sync();
        b.sync();
    }
    EXPECT_EQ(a.engine->lastError(), std::nullopt);
    EXPECT_EQ(b.engine->lastError(), std::nullopt);
    return {a.texts(), b.texts()};
}

// Lines enough that the appended changes of three passes stay short of a whole save.
std::string manyLines() {
    std::string filler;
    for (int line = 0; line < 1000; ++line) filler += "filler " + std::to_string(line * 7919 % 100003) + "\n";
    return filler;
}

void expectEveryLineOnce(const Ends& ends, const std::string& filler) {
    ASSERT_EQ(ends.a.size(), 1u);
    EXPECT_EQ(ends.b, ends.a);
    std::map<std::string, int> expected = lineCounts(filler);
    for (const char* line : {"typed on A 1", "typed on A 2", "typed on A 3", "typed on A 4", "typed on B"})
        expected[line] = 1;
    EXPECT_EQ(lineCounts(ends.a[0]), expected) << ends.a[0];
}

}  // namespace

TEST(SyncOlderDocumentTest, PutBackFromBeforeAnEarlierPassCatchesUpWithWhatWasSent) {
    const ThreePasses run = typeInThreePasses("");
    for (std::size_t pass = 0; pass < run.plaitBeforePass.size(); ++pass) {
        SCOPED_TRACE("the copy from before pass " + std::to_string(pass + 1));
        expectEveryLineOnce(relaunchWith(run, run.plaitBeforePass[pass]), "");
    }
}

TEST(SyncOlderDocumentTest, CutByAnAppendedChangeCatchesUpWithWhatWasSent) {
    const std::string filler = manyLines();
    const ThreePasses run = typeInThreePasses(filler);
    // Only appended since: each is the file as it is now, cut (the last by what the last pass appended).
    const std::string whole = plaitOf(run.a.folder->path(), run.id);
    ASSERT_EQ(run.plaitBeforeAppend.size(), 3u);
    for (const std::string& cut : run.plaitBeforeAppend) ASSERT_TRUE(whole.starts_with(cut));
    for (std::size_t append = 0; append < run.plaitBeforeAppend.size(); ++append) {
        SCOPED_TRACE("cut by append " + std::to_string(append + 1) + " of " +
                     std::to_string(run.plaitBeforeAppend.size()));
        expectEveryLineOnce(relaunchWith(run, run.plaitBeforeAppend[append]), filler);
    }
}

// A removes a line and cannot push; B adds a line and passes; A pulls it and cannot push again;
// B removes its line and rewrites the one A removed. A's mend must not bring B's line back.
TEST(SyncMendTest, KeepsALineRemovedOnAnotherComputerWhilePushesAreRefused) {
    auto service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
    const Uuid id = a.order()[0];
    a.store->update(id, "first\nline 88 typed on 3\nlast\n");
    a.start();
    a.settle();
    b.start();
    b.settle();
    auto refuse = [](const auto&) { return std::optional<std::size_t>(0); };

    a.store->update(id, "first\nlast\n");
    a.store->flush();
    service->failPush = refuse;
    a.sync();
    service->failPush = nullptr;
    b.store->update(id, "first\nline 88 typed on 3\nB's line\nlast\n");
    b.store->flush();
    b.sync();
    service->failPush = refuse;
    a.sync();
    service->failPush = nullptr;
    b.store->update(id, "first\nline 104 typed on 3\nlast\n");
    b.store->flush();
    b.sync();
    for (int round = 0; round < 3; ++round) {
        a.sync();
        b.sync();
    }
    EXPECT_EQ(a.engine->lastError(), std::nullopt);
    EXPECT_EQ(b.engine->lastError(), std::nullopt);
    EXPECT_EQ(a.texts(), std::vector<std::string>{"first\nline 104 typed on 3\nlast\n"});
    EXPECT_EQ(b.texts(), a.texts());
}
