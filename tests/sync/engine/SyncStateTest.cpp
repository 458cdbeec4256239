/*
 * Pins the JSON form of the sync state and what happens when its file is missing, malformed or
 * cannot be replaced. One filled state and its exact text, fullState and fullJson, are the shared
 * pair: encoding must give the text, and the file tests write and read the same two. Decoding is
 * all or nothing, and reading a file turns a rejected text into the empty state. The file tests
 * work in a temporary folder with the log captured, and the earlier sink is put back after each.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/Log.h"
#include "sync/engine/NoteBases.h"
#include "sync/engine/SyncState.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/platform/FaultyFileSystem.h"

using namespace inkslate;

namespace {

const Uuid first = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
const Uuid second = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000002");

// A state with every field present: a slash in the account, empty heads, heads of a length that
// is no multiple of 32 (stored as they are; only decoding them as hashes checks the length).
SyncState fullState() {
    SyncState state;
    state.accountID = "acct/7";
    state.cursor = 42;
    // Second stands before first on purpose: this list keeps its order, while the keys of docs are
    // written sorted.
    state.appliedOrder = std::vector<Uuid>{second, first};
    state.docs["workspace"] = {.pushedHeads = std::string("\x01\x02", 2), .baseHeads = std::nullopt, .chunkCount = 3};
    state.docs[first.string()] = {.pushedHeads = std::string(32, '\xff'), .baseHeads = std::string(), .chunkCount = 0};
    return state;
}

// Heads are written as base64: the bytes 01 02 become AQI=, and 32 bytes of ff become 42 slashes
// and 8=, each slash escaped as \/. The note's empty baseHeads is written as "", while the absent
// one of the workspace has no key at all.
const std::string fullJson =
    R"({"accountID":"acct\/7","appliedOrder":["0A1B2C3D-0000-4000-8000-000000000002",)"
    R"("0A1B2C3D-0000-4000-8000-000000000001"],"cursor":42,"docs":{"0A1B2C3D-0000-4000-8000-000000000001":)"
    R"({"baseHeads":"","chunkCount":0,"pushedHeads":"\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/8="},)"
    R"("workspace":{"chunkCount":3,"pushedHeads":"AQI="}}})";

TEST(SyncStateTest, WritesCompactSortedJsonWithoutAbsentFields) {
    EXPECT_EQ(SyncState{}.encode(), R"({"cursor":0,"docs":{}})");
    EXPECT_EQ(fullState().encode(), fullJson);
}

TEST(SyncStateTest, ReadingWhatWasWrittenGivesTheSameStateAndTheSameBytes) {
    for (const SyncState& state : {SyncState{}, fullState()}) {
        const std::string written = state.encode();
        const auto read = SyncState::decode(written);
        ASSERT_TRUE(read.has_value()) << written;
        EXPECT_EQ(*read, state);
        // Comparing the bytes too catches a state that reads back equal but would be written
        // differently the next time.
        EXPECT_EQ(read->encode(), written);
    }
    // Empty heads come back present and empty, not absent.
    const auto read = SyncState::decode(fullJson);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->docs.at(first.string()).baseHeads, std::optional<std::string>(""));
    EXPECT_EQ(read->docs.at("workspace").baseHeads, std::nullopt);
}

// The record's generation is kept when named; a state of an earlier build names none.
TEST(SyncStateTest, TheRecordsGenerationIsReadAsWritten) {
    SyncState state = fullState();
    state.basesGeneration = 7;
    const auto read = SyncState::decode(state.encode());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->basesGeneration, 7);
    // fullJson names no generation, so it stands for the earlier state: it must still decode, with
    // the field absent rather than 0.
    EXPECT_EQ(SyncState::decode(fullJson)->basesGeneration, std::nullopt);

    // The record of bases carries a generation of its own, which follows the same rule: absent
    // until set, then kept through a round trip.
    NoteBases record;
    record.notes["A"].heads = std::string(32, 'h');
    EXPECT_EQ(NoteBases::decode(record.encode())->generation, std::nullopt);
    record.generation = 3;
    EXPECT_EQ(NoteBases::decode(record.encode()), record);
}

TEST(SyncStateTest, EqualityKeepsTheOrderOfTabsButNotOfInsertion) {
    SyncState a = fullState(), b = fullState();
    // fullState adds the workspace first and the note second; b gets them the other way round and
    // must still be equal.
    b.docs.clear();
    b.docs[first.string()] = a.docs.at(first.string());
    b.docs["workspace"] = a.docs.at("workspace");
    EXPECT_EQ(a, b);
    b.appliedOrder = std::vector<Uuid>{first, second};
    EXPECT_NE(a, b);
    b = a;
    // Absent heads must not compare equal to the two bytes that a still holds.
    b.docs["workspace"].pushedHeads.reset();
    EXPECT_NE(a, b);
}

TEST(SyncStateTest, ReadsOptionalFieldsAsAbsentWhenMissingOrNull) {
    struct Case {
        const char* json;
        SyncState expected;
    };
    // Expected for two cases: heads given as null, and heads left out beside unknown keys. Both
    // must read as absent.
    SyncState nullHeads;
    nullHeads.cursor = 1;
    nullHeads.docs["workspace"].chunkCount = 2;
    SyncState firstPlaceWins;
    firstPlaceWins.appliedOrder = std::vector<Uuid>{second, first};
    // An empty list stays present and empty, unlike the null of the first case, which reads as no
    // list.
    SyncState emptyOrder;
    emptyOrder.appliedOrder = std::vector<Uuid>{};
    const Case cases[] = {
        {R"({"appliedOrder":null,"cursor":0,"docs":{}})", SyncState{}},
        {R"({"accountID":null,"cursor":0,"docs":{}})", SyncState{}},
        {R"({"cursor":1,"docs":{"workspace":{"baseHeads":null,"chunkCount":2,"pushedHeads":null}}})", nullHeads},
        // Unknown keys are ignored (and so dropped at the next write).
        {R"({"cursor":1,"docs":{"workspace":{"chunkCount":2,"extra":[1]}},"later":{"a":1}})", nullHeads},
        {R"({"appliedOrder":[],"cursor":0,"docs":{}})", emptyOrder},
        // An edited file listing an id twice: the id keeps its first place; lower case reads too.
        {R"({"appliedOrder":["0A1B2C3D-0000-4000-8000-000000000002","0a1b2c3d-0000-4000-8000-000000000001",)"
         R"("0A1B2C3D-0000-4000-8000-000000000002"],"cursor":0,"docs":{}})", firstPlaceWins},
    };
    for (const auto& c : cases) {
        const auto read = SyncState::decode(c.json);
        ASSERT_TRUE(read.has_value()) << c.json;
        EXPECT_EQ(*read, c.expected) << c.json;
    }
    // Index 3 is the case with the unknown keys extra and later, so a case added before it must
    // move this index too.
    EXPECT_EQ(SyncState::decode(cases[3].json)->encode(),
              R"({"cursor":1,"docs":{"workspace":{"chunkCount":2}}})");
}

TEST(SyncStateTest, AnyMalformedPartDiscardsTheWholeFile) {
    // The heads cases are near misses of valid base64: AQI is AQI= without its padding, AQ I= has
    // a space inside, and AQ-_ uses the two characters that only the URL alphabet has.
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"({"docs":{}})",                                   // no cursor
        R"({"cursor":null,"docs":{}})",
        R"({"cursor":"1","docs":{}})",
        R"({"cursor":1.5,"docs":{}})",
        R"({"cursor":0})",                                  // no docs
        R"({"cursor":0,"docs":[]})",
        R"({"cursor":0,"docs":{"workspace":{}}})",          // no chunkCount
        R"({"cursor":0,"docs":{"workspace":5}})",
        R"({"accountID":5,"cursor":0,"docs":{}})",
        R"({"appliedOrder":"x","cursor":0,"docs":{}})",
        R"({"appliedOrder":[""],"cursor":0,"docs":{}})",    // not UUID text
        R"({"appliedOrder":[null],"cursor":0,"docs":{}})",
        R"({"cursor":0,"docs":{"w":{"chunkCount":0,"pushedHeads":"AQI"}}})",   // no padding
        R"({"cursor":0,"docs":{"w":{"chunkCount":0,"pushedHeads":"AQ I="}}})",
        R"({"cursor":0,"docs":{"w":{"chunkCount":0,"baseHeads":"AQ-_"}}})",   // URL alphabet
        R"({"cursor":0,"docs":{"w":{"chunkCount":0,"baseHeads":7}}})",
    };
    // One bad entry costs the whole state, cursor included; no half-read state comes back.
    for (const char* json : cases) EXPECT_EQ(SyncState::decode(json), std::nullopt) << json;
}

class SyncStateFileTest : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces; it must be kept, or TearDown could not restore it
    // for later tests.
    void SetUp() override { previousSink = Log::setSink(log); }
    void TearDown() override { Log::setSink(previousSink); }

    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the test goes on.
    void put(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    // Gives an empty string for an empty file and also for one that cannot be opened.
    std::string contents() const {
        std::ostringstream bytes;
        bytes << std::ifstream(file, std::ios::binary).rdbuf();
        return bytes.str();
    }

    // Must be declared before file, whose initializer uses it: members are initialized in order of
    // declaration.
    inkslate::testing::TemporaryDirectory folder;
    std::filesystem::path file = folder / "state.json";
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

TEST_F(SyncStateFileTest, AMissingOrBadFileReadsAsTheEmptyStateSilentlyAndStays) {
    EXPECT_EQ(SyncState::read(file), SyncState{});
    // Valid JSON without docs, so it is rejected, and its cursor 3 must not leak into the state
    // read.
    put(R"({"cursor":3})");
    EXPECT_EQ(SyncState::read(file), SyncState{});
    // Reading neither removes nor rewrites a file it cannot use.
    EXPECT_EQ(contents(), R"({"cursor":3})");
    std::filesystem::remove(file);
    // A directory under the file's name exists but cannot be read as a file; it too must give the
    // empty state.
    std::filesystem::create_directory(file);
    EXPECT_EQ(SyncState::read(file), SyncState{});
    EXPECT_TRUE(log->records().empty());
}

TEST_F(SyncStateFileTest, WritingTwiceGivesIdenticalFilesAndAFailedWriteKeepsTheOldOne) {
    ASSERT_TRUE(fullState().write(file).has_value());
    EXPECT_EQ(contents(), fullJson);
    EXPECT_EQ(SyncState::read(file), fullState());
    // This time the write replaces an existing file, with a state that came from that file.
    ASSERT_TRUE(SyncState::read(file).write(file).has_value());
    EXPECT_EQ(contents(), fullJson);

    inkslate::testing::FaultyFileSystem faulty;
    // The fault hits the rename, the step that would put the new file in place of the old one.
    faulty.inject({inkslate::testing::FaultyFileSystem::Operation::Rename, ENOSPC});
    EXPECT_FALSE(SyncState{}.write(file, faulty).has_value());
    // The empty state has a different text, so finding fullJson here shows that the old file
    // survived.
    EXPECT_EQ(contents(), fullJson);
}

}  // namespace
