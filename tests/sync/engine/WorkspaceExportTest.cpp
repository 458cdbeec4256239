/*
 * Checks that exporting the tabs into the shared workspace document writes just the difference
 * between the store's order and the order last applied. The table test sets up a store, the
 * workspace's maps and an applied order, takes a snapshot, exports once and compares the maps
 * again. Notes are named by single letters throughout, which become the last digit of their ids.
 * The second test exports several times in a row, to show that a closing keeps its first time and
 * that a repeated export is idle.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sync/engine/PositionKeys.h"
#include "sync/engine/WorkspaceExport.h"
#include "tests/sync/engine/SyncTestComputer.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

// The letter completes the 36 characters of a UUID and must be a hexadecimal digit, such as A to
// F, because the parsed result is used unchecked.
Uuid idOf(char letter) {
    return *Uuid::parse(std::string("0A1B2C3D-0000-4000-8000-00000000000") + letter);
}

// Keeps order and repeats: "ABAC" gives four ids, A's twice.
std::vector<Uuid> idsOf(const std::string& letters) {
    std::vector<Uuid> ids;
    for (char letter : letters) ids.push_back(idOf(letter));
    return ids;
}

char letterOf(const std::string& id) { return id.back(); }

// The workspace's maps by note letter.
struct Maps {
    std::map<char, std::string> positions;
    std::set<char> titles;
    std::set<char> closed;
};

Maps mapsOf(WorkspaceDoc& workspace) {
    Maps maps;
    for (const auto& [id, key] : workspace.stringEntries(workspace.positionsID())) maps.positions[letterOf(id)] = key;
    // Just the ids are kept, so the tests see that a title was written, not what it says.
    for (const auto& [id, title] : workspace.stringEntries(workspace.titlesID())) maps.titles.insert(letterOf(id));
    // Read by key, since the values here are timestamps and not strings.
    for (const std::string& id : workspace.doc().keys(workspace.closedID())) maps.closed.insert(letterOf(id));
    return maps;
}

const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

}  // namespace

TEST(WorkspaceExportTest, WritesOnlyWhatTheTabsChanged) {
    const std::string afterV = keyBetween("V", std::nullopt);
    // Keys sort as text, so a dragged tab needs one new key and the others keep theirs: C moved
    // before A at "G" gets "8", and D moved between "G" and "V" gets "O". A title goes to a note
    // that has neither a place nor a closed entry: the new D gets one, but not the D closed
    // elsewhere. Without an applied order every note gets a fresh key, so A goes from "G" to "V",
    // yet C alone gets a title, as A and B had places.
    const struct {
        const char* name;
        std::string store;
        // Absent means that no order was ever applied, which is not the same as an empty one.
        std::optional<std::vector<Uuid>> applied;
        std::map<char, std::string> positions;
        std::set<char> closed;
        std::map<char, std::string> newKeys;  // positions written
        std::set<char> newTitles;
        std::set<char> newClosed;
    } cases[] = {
        {"nothing changed", "ABC", idsOf("ABC"), {{'A', "G"}, {'B', "V"}, {'C', "l"}}, {}, {}, {}, {}},
        {"a tab closed here", "AB", idsOf("ABC"), {{'A', "G"}, {'B', "V"}, {'C', "l"}}, {}, {}, {}, {'C'}},
        {"a closed tab that never had a place", "AB", idsOf("ABC"), {{'A', "G"}, {'B', "V"}}, {}, {}, {}, {}},
        {"a note created at the end", "ABCD", idsOf("ABC"), {{'A', "G"}, {'B', "V"}, {'C', "l"}}, {}, {{'D', "t"}}, {'D'}, {}},
        {"the third tab dragged to the front", "CABD", idsOf("ABCD"),
         {{'A', "G"}, {'B', "V"}, {'C', "l"}, {'D', "t"}}, {}, {{'C', "8"}}, {}, {}},
        {"the fourth tab dragged between the first two", "ADBC", idsOf("ABCD"),
         {{'A', "G"}, {'B', "V"}, {'C', "l"}, {'D', "t"}}, {}, {{'D', "O"}}, {}, {}},
        {"a new note closed elsewhere", "ABD", idsOf("AB"), {{'A', "G"}, {'B', "V"}}, {'D'}, {{'D', afterV}}, {}, {}},
        {"a note without a place", "ABC", idsOf("ABC"), {{'A', "G"}, {'B', "V"}}, {}, {}, {}, {}},
        {"no applied order yet", "ABC", std::nullopt, {{'A', "G"}, {'B', "V"}}, {},
         {{'A', "V"}, {'B', afterV}, {'C', keyBetween(afterV, std::nullopt)}}, {'C'}, {}},
        {"an id listed twice keeps its first place", "ABC", idsOf("ABAC"), {{'A', "G"}, {'B', "V"}, {'C', "l"}}, {},
         {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncTestComputer computer;
        std::vector<std::pair<Uuid, std::string>> notes;
        for (char letter : c.store) notes.emplace_back(idOf(letter), std::string(1, letter) + "\n");
        computer.setNotes(notes);
        WorkspaceDoc& workspace = computer.documents.workspace();
        for (const auto& [letter, key] : c.positions)
            ASSERT_TRUE(workspace.doc().put(workspace.positionsID(), idOf(letter).string(), inkslate::plait::ScalarValue::String(key)));
        // The time 1 is arbitrary; mapsOf looks at the keys alone.
        for (char letter : c.closed)
            ASSERT_TRUE(workspace.doc().put(workspace.closedID(), idOf(letter).string(), inkslate::plait::ScalarValue::Timestamp({1})));
        computer.documents.state.appliedOrder = c.applied;
        // Taken after the setup writes and before the export, so that the differences below are
        // the export's own.
        const Maps before = mapsOf(workspace);
        const auto heads = workspace.doc().heads();

        ASSERT_TRUE(exportWorkspace(computer.store, computer.documents, when).has_value());
        const Maps after = mapsOf(workspace);
        std::map<char, std::string> newKeys;
        for (const auto& [letter, key] : after.positions) {
            // A key that changed counts as written, as well as one that was added.
            if (!before.positions.contains(letter) || before.positions.at(letter) != key) newKeys[letter] = key;
        }
        std::set<char> newTitles, newClosed;
        // set_difference needs sorted input, which the sets give.
        std::set_difference(after.titles.begin(), after.titles.end(), before.titles.begin(), before.titles.end(),
                            std::inserter(newTitles, newTitles.end()));
        std::set_difference(after.closed.begin(), after.closed.end(), before.closed.begin(), before.closed.end(),
                            std::inserter(newClosed, newClosed.end()));
        EXPECT_EQ(newKeys, c.newKeys);
        EXPECT_EQ(newTitles, c.newTitles);
        EXPECT_EQ(newClosed, c.newClosed);
        const bool wrote = !c.newKeys.empty() || !c.newTitles.empty() || !c.newClosed.empty();
        // The workspace is marked for sending exactly when something was written to it.
        EXPECT_EQ(computer.documents.dirty.contains("workspace"), wrote);
        if (!wrote) {
            EXPECT_EQ(workspace.doc().heads(), heads);  // an idle export adds no change
        }
        EXPECT_EQ(computer.documents.state.appliedOrder, idsOf(c.store));
        // The state can need saving though the workspace did not change: closing a C that had no
        // place writes nothing, but the applied order still goes from ABC to AB. A repeated id,
        // ABAC, is likewise replaced by ABC.
        EXPECT_EQ(computer.documents.stateDirty, wrote || c.applied != idsOf(c.store));
    }
}

TEST(WorkspaceExportTest, AClosedTabIsWrittenOnceWithTheTimeItWasFirstSeen) {
    SyncTestComputer computer;
    computer.setNotes({{idOf('A'), "a"}, {idOf('B'), "b"}});
    // Needed before the closing: a closed tab without a place would get no entry.
    ASSERT_TRUE(exportWorkspace(computer.store, computer.documents, when).has_value());  // both get places
    computer.store.close(idOf('B'));
    ASSERT_TRUE(exportWorkspace(computer.store, computer.documents, when).has_value());
    WorkspaceDoc& workspace = computer.documents.workspace();
    auto closed = workspace.doc().get(workspace.closedID(), idOf('B').string()).value();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->scalar(), inkslate::plait::ScalarValue::Timestamp({1'700'000'000}));

    // The next export sees the same store: nothing more is written.
    computer.documents.dirty.clear();
    // Both marks are left from the earlier exports and are cleared so that the next one's own
    // would show.
    computer.documents.stateDirty = false;
    const auto heads = workspace.doc().heads();
    // An hour later, so writing the closing again would store another time and change the heads. B
    // is no longer in the applied order, so it does not count as newly closed.
    ASSERT_TRUE(exportWorkspace(computer.store, computer.documents, when + std::chrono::hours(1)).has_value());
    EXPECT_EQ(workspace.doc().heads(), heads);
    EXPECT_TRUE(computer.documents.dirty.empty());
    EXPECT_FALSE(computer.documents.stateDirty);
    EXPECT_EQ(workspace.visibleOrder(), idsOf("A"));
}
