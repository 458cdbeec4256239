#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Log.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/platform/FaultyFileSystem.h"

using namespace inkslate;

namespace {

const Uuid first = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
const Uuid second = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000002");

std::string hex(const inkslate::plait::Heads& heads) {
    std::string text;
    for (const inkslate::plait::ChangeHash& hash : heads) text += hash.debugDescription();
    return text;
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string bytesOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class SyncDocumentsTest : public ::testing::Test {
protected:
    std::filesystem::path sync() const { return directory.path() / "sync"; }
    // A note document saved in the sync folder holding this text.
    // Answers the stored document's heads as the state keeps them.
    std::string storeNote(const Uuid& id, const std::string& text) {
        auto doc = NoteDoc::make(seedDocument(DocType::note)).value();
        EXPECT_TRUE(doc.doc().updateText(doc.text(), text).has_value());
        writeBytes(sync() / "notes" / (id.string() + ".plait"), bytesOf(doc.doc().save()));
        return storedHeads(doc.doc().heads());
    }

    // A state that has pulled, beside its workspace.
    void storePulledState(const SyncState& state) {
        writeBytes(sync() / "workspace.plait", bytesOf(seedDocument(DocType::workspace)->save()));
        ASSERT_TRUE(state.write(sync() / "state.json").has_value());
    }

    inkslate::testing::TemporaryDirectory directory;
};

}  // namespace

TEST(SeedDocumentsTest, SeedsHoldTheirRootsAndTheirFixedHeads) {
    EXPECT_EQ(hex(noteSeedHeads()), "48eb2abb0a265664bb9d919e538dae4b75289c0c39a1398c3eed12b2b6ff94dc");
    EXPECT_EQ(hex(workspaceSeedHeads()), "082ec0ab8b53f75f06e2a46b570ff8be4250b8f69b4e6b14842116f3fad9c62c");

    auto note = NoteDoc::make(seedDocument(DocType::note));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->currentText(), "");
    auto workspace = WorkspaceDoc::make(seedDocument(DocType::workspace));
    ASSERT_TRUE(workspace.has_value());
    EXPECT_TRUE(workspace->visibleOrder().empty());
    EXPECT_EQ(workspace->doc().keys(inkslate::plait::ObjId::ROOT()),
              (std::vector<std::string>{"assets", "closed", "positions", "titles"}));

    // Each seed is a fresh document: editing one leaves the next untouched.
    ASSERT_TRUE(note->doc().updateText(note->text(), "x").has_value());
    EXPECT_EQ(seedDocument(DocType::note)->heads(), noteSeedHeads());
}

TEST(SeedDocumentsTest, DocumentsWithoutTheirRootsAreMalformed) {
    auto empty = std::make_shared<inkslate::plait::Document>();
    EXPECT_EQ(NoteDoc::make(empty).error().message, "missing text");
    EXPECT_EQ(WorkspaceDoc::make(empty).error().message, "missing positions");
    // A workspace is no note, and a note no workspace.
    EXPECT_EQ(NoteDoc::make(seedDocument(DocType::workspace)).error().message, "missing text");
    EXPECT_EQ(WorkspaceDoc::make(seedDocument(DocType::note)).error().message, "missing positions");
    // "text" present but a map, not a text.
    auto wrongKind = std::make_shared<inkslate::plait::Document>();
    ASSERT_TRUE(wrongKind->putObject(inkslate::plait::ObjId::ROOT(), "text", inkslate::plait::ObjType::Map).has_value());
    EXPECT_EQ(NoteDoc::make(wrongKind).error().message, "missing text");
}

TEST(NoteDocTest, SetTextWritesAgainstTheBase) {
    NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
    const inkslate::plait::Heads seed = note.doc().heads();

    // Unmoved document: the text is updated in place.
    auto base = note.setText("hello world", seed);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, note.doc().heads());
    EXPECT_EQ(note.currentText(), "hello world");
    const inkslate::plait::Heads synced = *base;

    // The current text again: the current heads, whatever the base.
    EXPECT_EQ(note.setText("hello world", seed).value(), note.doc().heads());

    // A remote edit arrives; the local text is still the text at the base: nothing is written.
    auto remote = note.doc().fork();
    ASSERT_TRUE(remote->updateText(note.text(), "hello world!").has_value());
    ASSERT_TRUE(note.doc().merge(*remote).has_value());
    const inkslate::plait::Heads merged = note.doc().heads();
    EXPECT_EQ(note.setText("hello world", synced).value(), synced);
    EXPECT_EQ(note.doc().heads(), merged);

    // A local edit made at the base lands beside the remote one; the base is the edit's heads.
    auto forked = note.setText("hello brave world", synced);
    ASSERT_TRUE(forked.has_value());
    EXPECT_EQ(note.currentText(), "hello brave world!");
    EXPECT_NE(*forked, note.doc().heads());
    EXPECT_EQ(note.doc().textAt(note.text(), *forked).value(), "hello brave world");
}

// A copy of the document kept before a remote change arrives is where a local edit at that base
// is written; kept at other heads, it is not used. Either way the edit is one change made right
// at the base, and the texts are the same.
TEST(NoteDocTest, ALocalEditAtTheBaseIsTheSameWithOrWithoutACopyKeptBefore) {
    enum class Kept { never, beforeTheRemoteChange, afterIt };
    for (Kept kept : {Kept::never, Kept::beforeTheRemoteChange, Kept::afterIt}) {
        SCOPED_TRACE(static_cast<int>(kept));
        NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
        const inkslate::plait::Heads synced = note.setText("one\ntwo\nthree\n", note.doc().heads()).value();
        if (kept == Kept::beforeTheRemoteChange) note.keepCopyAtHeads();
        auto remote = note.doc().fork();
        ASSERT_TRUE(remote->updateText(note.text(), "one\ntwo\nthree\nfour\n").has_value());
        ASSERT_TRUE(note.doc().merge(*remote).has_value());
        if (kept == Kept::afterIt) note.keepCopyAtHeads();
        EXPECT_TRUE(note.differsFromKnownText(synced, "one\n2\nthree\n"));

        const auto base = note.setText("one\n2\nthree\n", synced);
        ASSERT_TRUE(base.has_value());
        ASSERT_EQ(base->size(), 1u);
        const auto edit = note.doc().change(*base->begin());
        ASSERT_TRUE(edit.has_value());
        EXPECT_EQ(inkslate::plait::Heads(edit->deps.begin(), edit->deps.end()), synced);
        EXPECT_EQ(note.doc().textAt(note.text(), *base).value(), "one\n2\nthree\n");
        EXPECT_EQ(note.currentText(), "one\n2\nthree\nfour\n");
    }
}

TEST(NoteDocTest, SetTextWritesAChangeTheDocumentHoldsOnceAndAgainNothing) {
    NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
    const auto set = note.setText("- [ ] milk\n", note.doc().heads());
    ASSERT_TRUE(set.has_value());
    const inkslate::plait::Heads synced = *set;
    auto remote = note.doc().fork();
    ASSERT_TRUE(remote->updateText(note.text(), "- [x] milk\n").has_value());
    ASSERT_TRUE(note.doc().merge(*remote).has_value());

    // The box checked on both sides and a line of this side's below it: the box counts once.
    // The base is the local edit's heads, whose text is the local text.
    auto base = note.setText("- [x] milk\n- eggs\n", synced);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(note.currentText(), "- [x] milk\n- eggs\n");
    EXPECT_EQ(note.doc().textAt(note.text(), *base).value(), "- [x] milk\n- eggs\n");
    // The other side adds a line at the top. Merging the same local text at that base again
    // (a relaunch before the note file took the merged text) writes nothing.
    ASSERT_TRUE(remote->updateText(note.text(), "- tea\n- [x] milk\n").has_value());
    ASSERT_TRUE(note.doc().merge(*remote).has_value());
    const inkslate::plait::Heads moved = note.doc().heads();
    EXPECT_EQ(note.setText("- [x] milk\n- eggs\n", *base).value(), *base);
    EXPECT_EQ(note.doc().heads(), moved);
    // Nor does the box alone, at the first base.
    EXPECT_EQ(note.setText("- [x] milk\n", synced).value(), synced);
    EXPECT_EQ(note.doc().heads(), moved);
    EXPECT_EQ(note.currentText(), "- tea\n- [x] milk\n- eggs\n");
}

// Two lines of history that parted (passes at once, a change a crash kept from the service) are
// joined by one change whose text is the merge of lines and words, the same change whichever
// computer writes it.
TEST(NoteDocTest, PartedHistoryIsJoinedOnceByTheMergeOfLines) {
    struct Case {
        std::string name, base, here, there, joined;
    };
    const Case cases[] = {
        {"removed here, written over there", "first\nline 88 typed on 3\nlast\n", "first\nlast\n",
         "first\nline 104 typed on 3\nlast\n", "first\nline 104 typed on 3\nlast\n"},
        {"the same line added on both", "a\n", "a\nb\n", "a\nb\n", "a\nb\n"},
        {"the same box checked", "- [ ] milk\n", "- [x] milk\n", "- [x] milk\n", "- [x] milk\n"},
        {"the same typo fixed", "I saw teh cat.\n", "I saw the cat.\n", "I saw the cat.\n", "I saw the cat.\n"},
        {"a word replaced, typing after it", "hello\n", "Hello\n", "hello there\n", "Hello\nhello there\n"},
        {"a line written over, a line added above", "outside edit 78\n", "line 79 typed on 3\n",
         "line 86 typed on 2\noutside edit 78\n", "line 86 typed on 2\nline 79 typed on 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
        ASSERT_TRUE(note.doc().updateText(note.text(), c.base).has_value());
        auto remote = note.doc().fork();
        ASSERT_TRUE(note.doc().updateText(note.text(), c.here).has_value());
        ASSERT_TRUE(remote->updateText(note.text(), c.there).has_value());
        NoteDoc other = NoteDoc::make(remote).value();
        ASSERT_TRUE(note.doc().merge(*remote).has_value());
        ASSERT_TRUE(other.doc().merge(note.doc()).has_value());

        EXPECT_TRUE(note.joinHeads().value());
        EXPECT_EQ(note.currentText(), c.joined);
        EXPECT_EQ(note.doc().heads().size(), 1u);
        // Once joined, nothing more is written.
        const inkslate::plait::Heads joined = note.doc().heads();
        EXPECT_FALSE(note.joinHeads().value());
        EXPECT_EQ(note.doc().heads(), joined);
        // The other computer joins the same heads with the very same change.
        EXPECT_TRUE(other.joinHeads().value());
        EXPECT_EQ(other.doc().heads(), joined);
        ASSERT_TRUE(other.doc().merge(note.doc()).has_value());
        EXPECT_EQ(other.doc().heads(), joined);
        EXPECT_EQ(other.currentText(), c.joined);
    }
    // A history that never parted: nothing to join.
    NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
    EXPECT_FALSE(note.joinHeads().value());
}

// One side rewords every line of a long check list (past any shortest line script the merge
// looks for), the other changes the word that rewording changed in one line: the join is still
// the merge of lines, each reworded line an edit of its own, and the other version of that one
// line whole beside it, never the engine's merge of characters, which cut the two words into one
// ("feedsoak").
TEST(NoteDocTest, AJoinOfAWholeTextRewordingIsStillTheMergeOfLines) {
    auto checklist = [](const std::string& word, const std::string& soil, int soaked = -1) {
        std::string text;
        for (int bed = 0; bed < 2500; ++bed) {
            text += "- [ ] " + (bed == soaked ? std::string("soak") : word) + " bed " + std::to_string(bed) +
                    " before the heat, then check the " + soil + "\n";
        }
        return text;
    };
    NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
    ASSERT_TRUE(note.doc().updateText(note.text(), checklist("water", "soil")).has_value());
    auto remote = note.doc().fork();
    const std::string reworded = checklist("feed", "earth");
    ASSERT_TRUE(note.doc().updateText(note.text(), reworded).has_value());
    ASSERT_TRUE(remote->updateText(note.text(), checklist("water", "soil", 1234)).has_value());
    ASSERT_TRUE(note.doc().merge(*remote).has_value());

    EXPECT_TRUE(note.joinHeads().value());
    const std::string soaked = "- [ ] soak bed 1234 before the heat, then check the soil\n";
    const std::string fed = "- [ ] feed bed 1234 before the heat, then check the earth\n";
    const std::size_t at = reworded.find(fed);
    std::string soakedAbove = reworded;
    std::string soakedBelow = reworded;
    soakedAbove.insert(at, soaked);
    soakedBelow.insert(at + fed.size(), soaked);
    const std::string joined = note.currentText();
    EXPECT_TRUE(joined == soakedAbove || joined == soakedBelow) << joined.substr(joined.find(fed) - 200, 400);
    EXPECT_EQ(joined.find("feedsoak"), std::string::npos);
}

TEST(NoteDocTest, TheTextItAnswersFollowsEveryChangeOfItsDocument) {
    NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
    const inkslate::plait::Heads seed = note.doc().heads();
    ASSERT_TRUE(note.setText("caf\u00e9 one", seed).has_value());
    const inkslate::plait::Heads one = note.doc().heads();
    EXPECT_EQ(note.currentText(), "caf\u00e9 one");

    // The same text in another spelling writes nothing, and the document keeps its spelling.
    EXPECT_EQ(note.setText("cafe\u0301 one", one).value(), one);
    EXPECT_EQ(note.currentText(), "caf\u00e9 one");

    // Changes made to the document directly, by a merge and by applied changes.
    ASSERT_TRUE(note.doc().updateText(note.text(), "caf\u00e9 two").has_value());
    EXPECT_EQ(note.currentText(), "caf\u00e9 two");
    auto other = note.doc().fork();
    ASSERT_TRUE(other->updateText(note.text(), "caf\u00e9 three").has_value());
    ASSERT_TRUE(note.doc().merge(*other).has_value());
    EXPECT_EQ(note.currentText(), "caf\u00e9 three");
    ASSERT_TRUE(other->updateText(note.text(), "caf\u00e9 four").has_value());
    ASSERT_TRUE(note.doc().applyEncodedChanges(other->encodeChangesSince(note.doc().heads()).value()).has_value());
    EXPECT_EQ(note.currentText(), "caf\u00e9 four");

    // Texts at earlier heads stay what they were, read before or not.
    EXPECT_EQ(note.textAt(one).value(), "caf\u00e9 one");
    EXPECT_EQ(note.textAt(seed).value(), "");
    EXPECT_EQ(note.textAt(one).value(), "caf\u00e9 one");
    EXPECT_EQ(note.currentText(), "caf\u00e9 four");
}

// A local edit written while a remote one came in is joined at once by setText; a computer
// holding both edits joins them by joinHeads. Lines both typed at one point stand as the
// document's merge of characters holds them (so the join adds none, and joins in any grouping
// agree), and the two computers write the very same change, whichever edit's hash comes first.
TEST(NoteDocTest, ALocalEditJoinedAtOnceIsTheChangeAnotherComputerJoinsItWith) {
    for (int trial = 0; trial < 16; ++trial) {
        SCOPED_TRACE(trial);
        NoteDoc note = NoteDoc::make(seedDocument(DocType::note)).value();
        const inkslate::plait::Heads base = note.setText("top\nend\n", noteSeedHeads()).value();
        auto remote = note.doc().fork();
        ASSERT_TRUE(remote->updateText(note.text(), "top\nfrom there\nend\n").has_value());
        ASSERT_TRUE(note.doc().merge(*remote).has_value());
        inkslate::plait::Heads both = note.setText("top\nfrom here\nend\n", base).value();
        both.insert(*remote->heads().begin());
        NoteDoc other = NoteDoc::make(note.doc().forkAt(both).value()).value();
        const std::string characters = other.currentText();
        EXPECT_TRUE(other.joinHeads().value());
        EXPECT_EQ(other.doc().heads(), note.doc().heads());
        EXPECT_EQ(note.currentText(), characters);
        EXPECT_EQ(std::ranges::count(characters, '\n'), 4);
    }
}

// Three computers type a line at one point; one joins A's and B's edits and then C's, another A's
// and C's and then B's, a third B's and C's and then A's, a fourth all three at once: all end
// with one text, whatever order the document's merge of characters gave the three lines.
TEST(NoteDocTest, LinesThreeComputersTypedAtOnePointStandInOneOrderHoweverTheyJoin) {
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        NoteDoc start = NoteDoc::make(seedDocument(DocType::note)).value();
        const inkslate::plait::Heads base = start.setText("top\nend\n", noteSeedHeads()).value();
        std::vector<NoteDoc> edits;
        for (const char* line : {"from A", "from B", "from C"}) {
            edits.push_back(NoteDoc::make(start.doc().fork()).value());
            ASSERT_TRUE(edits.back().setText("top\n" + std::string(line) + "\nend\n", base).has_value());
        }
        std::set<std::string> ends;
        for (std::size_t first = 0; first < 4; ++first) {
            NoteDoc joined = NoteDoc::make(edits[first % 3].doc().fork()).value();
            const std::size_t second = (first + 1) % 3;
            const std::size_t third = (first + 2) % 3;
            ASSERT_TRUE(joined.doc().merge(edits[second].doc()).has_value());
            if (first < 3) {
                ASSERT_TRUE(joined.joinHeads().has_value());
            }
            ASSERT_TRUE(joined.doc().merge(edits[third].doc()).has_value());
            ASSERT_TRUE(joined.joinHeads().has_value());
            ends.insert(joined.currentText());
        }
        ASSERT_EQ(ends.size(), 1u) << *ends.begin() << "--\n" << *ends.rbegin();
        EXPECT_EQ(std::ranges::count(*ends.begin(), '\n'), 5);
    }
}

TEST(NoteDocTest, TwoComputersStartingFromTheSeedMerge) {
    NoteDoc a = NoteDoc::make(seedDocument(DocType::note)).value();
    NoteDoc b = NoteDoc::make(seedDocument(DocType::note)).value();
    ASSERT_TRUE(a.setText("from a\n", noteSeedHeads()).has_value());
    ASSERT_TRUE(b.setText("from b\n", noteSeedHeads()).has_value());
    ASSERT_TRUE(a.doc().applyEncodedChanges(b.doc().encodeChangesSince(noteSeedHeads()).value()).has_value());
    const std::string text = a.currentText();
    EXPECT_TRUE(text == "from a\nfrom b\n" || text == "from b\nfrom a\n") << text;
}

TEST(WorkspaceDocTest, VisibleOrderSortsByKeyThenIdAndLeavesOutClosedAndOddEntries) {
    WorkspaceDoc workspace = WorkspaceDoc::make(seedDocument(DocType::workspace)).value();
    inkslate::plait::Document& doc = workspace.doc();
    const Uuid third = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000003");
    const Uuid fourth = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000004");
    ASSERT_TRUE(doc.put(workspace.positionsID(), second.string(), inkslate::plait::ScalarValue::String("V")).has_value());
    ASSERT_TRUE(doc.put(workspace.positionsID(), first.string(), inkslate::plait::ScalarValue::String("V")).has_value());
    ASSERT_TRUE(doc.put(workspace.positionsID(), third.string(), inkslate::plait::ScalarValue::String("G")).has_value());
    ASSERT_TRUE(doc.put(workspace.positionsID(), fourth.string(), inkslate::plait::ScalarValue::Int(1)).has_value());
    ASSERT_TRUE(doc.put(workspace.positionsID(), "not an id", inkslate::plait::ScalarValue::String("A")).has_value());
    EXPECT_EQ(workspace.visibleOrder(), (std::vector<Uuid>{third, first, second}));

    ASSERT_TRUE(doc.put(workspace.closedID(), first.string(), inkslate::plait::ScalarValue::Timestamp({1})).has_value());
    EXPECT_EQ(workspace.visibleOrder(), (std::vector<Uuid>{third, second}));
    EXPECT_TRUE(workspace.isKnown(first));
    EXPECT_TRUE(workspace.isKnown(fourth));  // placed, though not by text
    EXPECT_FALSE(workspace.isKnown(*Uuid::parse("0A1B2C3D-0000-4000-8000-000000000005")));
}

TEST(WorkspaceDocTest, FollowsAReplacedRootMapCarryingWhatItLacksAndKeepsAMapInPlaceOfAScalar) {
    namespace plait = inkslate::plait;
    WorkspaceDoc workspace = WorkspaceDoc::make(seedDocument(DocType::workspace)).value();
    plait::Document& doc = workspace.doc();
    const plait::ObjId seedTitles = workspace.titlesID();
    ASSERT_TRUE(doc.put(workspace.positionsID(), first.string(), plait::ScalarValue::String("V")).has_value());
    ASSERT_TRUE(doc.put(workspace.positionsID(), second.string(), plait::ScalarValue::String("l")).has_value());
    ASSERT_TRUE(doc.put(workspace.titlesID(), first.string(), plait::ScalarValue::String("First")).has_value());
    EXPECT_EQ(workspace.followRoots().value(), false);  // nothing replaced

    // A new "positions" that already places the second note elsewhere, and a scalar "titles".
    const plait::ObjId positions = doc.putObject(plait::ObjId::ROOT(), "positions", plait::ObjType::Map).value();
    ASSERT_TRUE(doc.put(positions, second.string(), plait::ScalarValue::String("G")).has_value());
    ASSERT_TRUE(doc.put(plait::ObjId::ROOT(), "titles", plait::ScalarValue::String("odd")).has_value());
    EXPECT_EQ(workspace.followRoots().value(), true);
    EXPECT_EQ(workspace.positionsID(), positions);
    EXPECT_EQ(workspace.stringEntries(positions),
              (std::map<std::string, std::string>{{first.string(), "V"}, {second.string(), "G"}}));
    EXPECT_EQ(workspace.titlesID(), seedTitles);
    EXPECT_EQ(workspace.stringEntries(workspace.titlesID()).at(first.string()), "First");
    EXPECT_EQ(workspace.followRoots().value(), false);
}

TEST_F(SyncDocumentsTest, AFreshFolderStartsEmptyAndWritesNothingUntilMarked) {
    SyncDocuments documents(sync());
    EXPECT_EQ(documents.state, SyncState{});
    EXPECT_EQ(documents.workspace().doc().heads(), workspaceSeedHeads());
    EXPECT_EQ(documents.allDocIDs(), (std::vector<std::string>{"workspace"}));
    EXPECT_FALSE(documents.stateDirty);
    documents.saveAll();
    EXPECT_FALSE(std::filesystem::exists(sync() / "workspace.plait"));
    EXPECT_FALSE(std::filesystem::exists(sync() / "state.json"));
}

TEST_F(SyncDocumentsTest, ANewNoteStartsAtTheSeedAndAStoredOneLoadsUntouched) {
    storeNote(first, "stored\n");
    SyncDocuments documents(sync());

    NoteDoc& stored = documents.note(first);
    EXPECT_EQ(stored.currentText(), "stored\n");
    EXPECT_TRUE(documents.state.docs.empty());
    EXPECT_TRUE(documents.dirty.empty());
    EXPECT_EQ(&documents.note(first), &stored);

    EXPECT_EQ(documents.existingNote(second), nullptr);
    NoteDoc& created = documents.note(second);
    EXPECT_EQ(created.currentText(), "");
    const std::string seed = storedHeads(noteSeedHeads());
    EXPECT_EQ(documents.state.docs.at(second.string()),
              (SyncState::DocState{.pushedHeads = seed, .baseHeads = seed, .chunkCount = 0}));
    EXPECT_EQ(documents.dirty, (std::set<std::string>{second.string()}));
    EXPECT_TRUE(documents.stateDirty);
    EXPECT_EQ(documents.existingNote(second), &created);
}

TEST_F(SyncDocumentsTest, SavesWhatIsMarkedAndReadsItBack) {
    {
        SyncDocuments documents(sync());
        NoteDoc& note = documents.note(first);
        ASSERT_TRUE(note.doc().updateText(note.text(), "kept\n").has_value());
        WorkspaceDoc& workspace = documents.workspace();
        ASSERT_TRUE(workspace.doc().put(workspace.positionsID(), first.string(), inkslate::plait::ScalarValue::String("V")).has_value());
        documents.markDirty("workspace");
        documents.dirty.insert(second.string());  // not loaded: dropped silently
        documents.dirty.insert("not an id");
        documents.state.cursor = 7;
        documents.saveAll();
        EXPECT_TRUE(documents.dirty.empty());
        EXPECT_FALSE(documents.stateDirty);
    }
    SyncDocuments reopened(sync());
    EXPECT_EQ(reopened.state.cursor, 7);
    EXPECT_EQ(reopened.workspace().visibleOrder(), (std::vector<Uuid>{first}));
    ASSERT_NE(reopened.existingNote(first), nullptr);
    EXPECT_EQ(reopened.existingNote(first)->currentText(), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(reopened.noteURL(second)));
}

TEST_F(SyncDocumentsTest, AFailedSaveLogsOnceAndWritesEverythingNextTime) {
    auto sink = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(sink);
    inkslate::testing::FaultyFileSystem faulty;
    SyncDocuments documents(sync(), faulty);
    documents.note(first);
    documents.note(second);
    documents.markDirty("workspace");
    faulty.inject({inkslate::testing::FaultyFileSystem::Operation::Create, ENOSPC, ".plait", 1, 1});

    documents.saveAll();
    Log::setSink(previous);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].level, LogLevel::Error);
    EXPECT_TRUE(sink->records()[0].message.starts_with("Failed to save sync state: ")) << sink->records()[0].message;
    EXPECT_FALSE(std::filesystem::exists(sync() / "state.json"));
    EXPECT_EQ(documents.dirty.size(), 3u);
    EXPECT_TRUE(documents.stateDirty);

    documents.saveAll();
    EXPECT_TRUE(documents.dirty.empty());
    EXPECT_TRUE(std::filesystem::exists(sync() / "state.json"));
    EXPECT_TRUE(std::filesystem::exists(documents.noteURL(first)));
    EXPECT_TRUE(std::filesystem::exists(documents.noteURL(second)));
    EXPECT_TRUE(std::filesystem::exists(sync() / "workspace.plait"));
}

TEST_F(SyncDocumentsTest, ManyDocumentsAreWrittenTogetherAndAFailedBatchWritesNothingOfTheState) {
    using Op = inkslate::testing::FaultyFileSystem::Operation;
    auto previous = Log::setSink(std::make_shared<CapturingLogSink>());
    inkslate::testing::FaultyFileSystem faulty;
    SyncDocuments documents(sync(), faulty);
    std::vector<Uuid> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(Uuid::random());
        NoteDoc& note = documents.note(ids.back());
        ASSERT_TRUE(note.doc().updateText(note.text(), "note " + std::to_string(i)).has_value());
    }
    faulty.inject({Op::SyncFileSystem, EIO});
    documents.saveAll();
    EXPECT_FALSE(std::filesystem::exists(sync() / "state.json"));
    EXPECT_EQ(documents.dirty.size(), ids.size());
    EXPECT_TRUE(std::filesystem::is_empty(sync() / "notes"));  // neither documents nor temporary files

    faulty.clear();
    documents.saveAll();
    Log::setSink(previous);
    EXPECT_TRUE(documents.dirty.empty());
    SyncDocuments reread(sync());
    EXPECT_EQ(reread.state.docs.size(), ids.size());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(reread.note(ids[i]).currentText(), "note " + std::to_string(i));
}

TEST_F(SyncDocumentsTest, ListsStoredAndLoadedNotesAfterTheWorkspace) {
    storeNote(second, "b");
    writeBytes(sync() / "notes" / "stray.txt", "x");
    writeBytes(sync() / "notes" / "x.plait", "x");
    SyncDocuments documents(sync());
    documents.note(first);
    EXPECT_EQ(documents.allDocIDs(), (std::vector<std::string>{"workspace", first.string(), second.string(), "x"}));
}

TEST_F(SyncDocumentsTest, SwitchingAccountsForgetsEverything) {
    SyncDocuments documents(sync());
    documents.switchAccount();  // no folder yet: no harm
    documents.note(first);
    documents.state.accountID = "a";
    documents.saveAll();
    ASSERT_TRUE(std::filesystem::exists(documents.noteURL(first)));

    documents.switchAccount();
    EXPECT_FALSE(std::filesystem::exists(sync()));
    EXPECT_EQ(documents.state, SyncState{});
    EXPECT_EQ(documents.existingNote(first), nullptr);
    EXPECT_TRUE(documents.dirty.empty());
    EXPECT_FALSE(documents.stateDirty);
    EXPECT_EQ(documents.workspace().doc().heads(), workspaceSeedHeads());
}

TEST_F(SyncDocumentsTest, ADamagedWorkspaceOverAPulledStateSendsThePullBackToTheStart) {
    SyncState pulled;
    pulled.accountID = "account";
    pulled.cursor = 40;
    pulled.appliedOrder = std::vector<Uuid>{first, second};
    pulled.docs["workspace"] = {.pushedHeads = std::string(32, 'w'), .baseHeads = std::nullopt, .chunkCount = 3};
    pulled.docs[first.string()] = {.pushedHeads = std::string(32, 'n'), .baseHeads = std::string(32, 'n'), .chunkCount = 2};
    const struct {
        const char* name;
        std::optional<std::string> workspaceFile;
    } cases[] = {
        {"garbage", std::string("not a document")},
        {"a note instead", bytesOf(seedDocument(DocType::note)->save())},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(sync());
        std::filesystem::create_directories(sync());
        ASSERT_TRUE(pulled.write(sync() / "state.json").has_value());
        if (c.workspaceFile) writeBytes(sync() / "workspace.plait", *c.workspaceFile);

        SyncDocuments documents(sync());
        SyncState expected = pulled;
        expected.cursor = 0;
        expected.appliedOrder.reset();
        expected.docs.erase("workspace");
        EXPECT_EQ(documents.state, expected) << c.name;
        EXPECT_TRUE(documents.stateDirty) << c.name;
        EXPECT_TRUE(documents.dirty.empty()) << c.name;  // the seeded workspace itself is not written
    }

    // A FIFO where the workspace should be is not waited on: it is no document either.
    std::filesystem::remove_all(sync());
    storePulledState(pulled);
    std::filesystem::remove(sync() / "workspace.plait");
    ASSERT_EQ(::mkfifo((sync() / "workspace.plait").c_str(), 0600), 0);
    EXPECT_EQ(SyncDocuments(sync()).state.cursor, 0);

    // Nothing pulled yet: nothing to undo.
    SyncState fresh;
    fresh.appliedOrder = std::vector<Uuid>{first};
    std::filesystem::remove_all(sync());
    std::filesystem::create_directories(sync());
    ASSERT_TRUE(fresh.write(sync() / "state.json").has_value());
    SyncDocuments documents(sync());
    EXPECT_EQ(documents.state, fresh);
    EXPECT_FALSE(documents.stateDirty);
}

TEST_F(SyncDocumentsTest, ADamagedNoteWaitsForItsHistoryWithoutHeads) {
    SyncState pulled;
    pulled.cursor = 40;
    pulled.docs[first.string()] = {.pushedHeads = std::string(32, 'n'), .baseHeads = std::string(32, 'n'), .chunkCount = 2};
    pulled.docs[second.string()] = pulled.docs[first.string()];
    storePulledState(pulled);
    writeBytes(sync() / "notes" / (first.string() + ".plait"), "damaged");  // second's file is gone

    SyncDocuments documents(sync());
    EXPECT_EQ(documents.existingNote(first), nullptr);
    documents.beginPull();  // finds both before the first page is asked for
    EXPECT_EQ(documents.state.cursor, 0);
    for (const Uuid& id : {first, second}) {
        EXPECT_TRUE(documents.awaitsHistory(id));
        EXPECT_EQ(documents.state.docs.at(id.string()), SyncState::DocState{});
        EXPECT_TRUE(documents.dirty.contains(id.string()));
        ASSERT_NE(documents.existingNote(id), nullptr);
        EXPECT_EQ(documents.existingNote(id)->currentText(), "");
    }

    // The pull began at 0, so it brought the whole history back.
    documents.state.cursor = 12;
    documents.endPull();
    EXPECT_FALSE(documents.awaitsHistory(first));
    EXPECT_EQ(documents.state.cursor, 12);
}

TEST_F(SyncDocumentsTest, ANoteFoundDamagedAfterThePullWaitsForTheNextPullFromTheStart) {
    SyncState pulled;
    pulled.cursor = 40;
    storePulledState(pulled);
    SyncDocuments documents(sync());
    documents.beginPull();
    documents.state.cursor = 50;
    writeBytes(sync() / "notes" / (first.string() + ".plait"), "damaged");
    documents.note(first);  // found only now, as the note steps ask for it
    EXPECT_EQ(documents.state.cursor, 0);
    documents.state.cursor = 55;  // a pull that already had its start keeps moving it
    documents.endPull();
    EXPECT_TRUE(documents.awaitsHistory(first));
    EXPECT_EQ(documents.state.cursor, 0);

    documents.beginPull();
    documents.state.cursor = 60;
    documents.endPull();
    EXPECT_FALSE(documents.awaitsHistory(first));
}

// Only bytes that do not load are damage. A file that cannot be read for now (or a folder that
// cannot be listed) fails beginPull and resets nothing; a note asked for meanwhile gets a
// stand-in that is never saved over the file, pushed or read, and the file is read again later.
TEST_F(SyncDocumentsTest, ANoteThatCannotBeReadForNowIsNoDamage) {
    using Operation = inkslate::testing::FaultyFileSystem::Operation;
    SyncState pulled;
    pulled.cursor = 40;
    const std::string heads = storeNote(first, "kept");
    pulled.docs[first.string()] = {.pushedHeads = heads, .baseHeads = heads, .chunkCount = 2};
    storePulledState(pulled);
    const std::filesystem::path file = sync() / "notes" / (first.string() + ".plait");
    const std::string bytes = FileSystem::posix().readWhole(file, 1 << 20).value();

    for (Operation operation : {Operation::Read, Operation::List}) {
        SCOPED_TRACE(operation == Operation::Read ? "read" : "list");
        inkslate::testing::FaultyFileSystem files;
        SyncDocuments documents(sync(), files);
        files.inject({operation, EMFILE, "/notes"});
        EXPECT_FALSE(documents.beginPull().has_value());
        EXPECT_EQ(documents.state, pulled);
        EXPECT_FALSE(documents.stateDirty);

        if (operation == Operation::Read) {
            NoteDoc& standIn = documents.note(first);
            EXPECT_TRUE(documents.awaitsHistory(first));
            EXPECT_EQ(documents.existingNote(first), nullptr);
            EXPECT_EQ(documents.state, pulled);
            ASSERT_TRUE(standIn.doc().updateText(standIn.text(), "stand-in").has_value());
            documents.markDirty(first.string());
            EXPECT_TRUE(documents.saveAll());
            EXPECT_EQ(FileSystem::posix().readWhole(file, 1 << 20).value(), bytes);
        }

        files.clear();
        EXPECT_TRUE(documents.beginPull().has_value());
        EXPECT_FALSE(documents.awaitsHistory(first));
        ASSERT_NE(documents.existingNote(first), nullptr);
        EXPECT_EQ(documents.existingNote(first)->currentText(), "kept");
        EXPECT_EQ(documents.state.cursor, 40);
    }
}

// A document file put back from an older copy loads, but lacks changes the state says were sent
// or hold the note's base: the note waits for its history, pulled from the first chunk, and is
// let go once a pull from there is done.
TEST_F(SyncDocumentsTest, ADocumentBehindWhatWasSentWaitsForItsHistory) {
    for (const bool lacksPushed : {true, false}) {
        SCOPED_TRACE(lacksPushed ? "lacks the heads sent" : "lacks the base");
        const std::string older = storeNote(first, "older");
        const std::string newer = storedHeads({inkslate::plait::ChangeHash(std::array<std::uint8_t, 32>{7})});
        SyncState pulled;
        pulled.cursor = 40;
        pulled.docs[first.string()] = {.pushedHeads = lacksPushed ? newer : older,
                                       .baseHeads = lacksPushed ? older : newer, .chunkCount = 2};
        storePulledState(pulled);
        SyncDocuments documents(sync());
        ASSERT_TRUE(documents.beginPull().has_value());
        EXPECT_TRUE(documents.awaitsHistory(first));
        EXPECT_EQ(documents.state.cursor, 0);
        EXPECT_EQ(documents.note(first).currentText(), "older");
        documents.endPull();
        EXPECT_FALSE(documents.awaitsHistory(first));
        // What the service could not give back is no longer named as sent.
        EXPECT_EQ(documents.state.docs[first.string()].pushedHeads.has_value(), !lacksPushed);
    }
    // Holding what the state names: nothing to wait for.
    const std::string heads = storeNote(first, "current");
    SyncState pulled;
    pulled.cursor = 40;
    pulled.docs[first.string()] = {.pushedHeads = heads, .baseHeads = heads, .chunkCount = 2};
    storePulledState(pulled);
    SyncDocuments documents(sync());
    ASSERT_TRUE(documents.beginPull().has_value());
    EXPECT_FALSE(documents.awaitsHistory(first));
    EXPECT_EQ(documents.state.cursor, 40);
}

// A closed note shows nowhere: its document stays unloaded before the pull unless it may hold
// changes the service lacks (its pushed heads are not its base heads), and a pulled chunk of it
// still finds it.
TEST_F(SyncDocumentsTest, AClosedNoteWhoseChangesTheServiceHoldsIsNotLoadedBeforeThePull) {
    const Uuid third = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000003");
    SyncState pulled;
    pulled.cursor = 40;
    for (const Uuid& id : {first, second, third}) {
        storeNote(id, "text of " + id.string());
        SyncDocuments reader(sync());
        const std::string heads = storedHeads(reader.existingNote(id)->doc().heads());
        pulled.docs[id.string()] = {.pushedHeads = heads, .baseHeads = heads, .chunkCount = 2};
    }
    pulled.docs[third.string()].pushedHeads = storedHeads(noteSeedHeads());  // holds an unsent change
    auto workspace = WorkspaceDoc::make(seedDocument(DocType::workspace)).value();
    for (const Uuid& id : {second, third})
        ASSERT_TRUE(workspace.doc().put(workspace.closedID(), id.string(), inkslate::plait::ScalarValue::Int(1)).has_value());
    writeBytes(sync() / "workspace.plait", bytesOf(workspace.doc().save()));
    ASSERT_TRUE(pulled.write(sync() / "state.json").has_value());

    SyncDocuments documents(sync());
    std::set<Uuid> loaded;
    documents.onStoredNoteLoaded = [&](const Uuid& id, NoteDoc&) { loaded.insert(id); };
    EXPECT_EQ(documents.restingNotes(), std::unordered_set<Uuid>{second});
    ASSERT_TRUE(documents.beginPull().has_value());
    EXPECT_EQ(loaded, (std::set<Uuid>{first, third}));
    EXPECT_EQ(documents.state.cursor, 40);

    EXPECT_EQ(documents.note(second).currentText(), "text of " + second.string());
    EXPECT_TRUE(loaded.contains(second));
    EXPECT_TRUE(documents.restingNotes().empty());
}

namespace {

std::string storedBytes(const std::filesystem::path& file) { return FileSystem::posix().readWhole(file, 1 << 26).value(); }

// A text of about n bytes that differs from the last one in every line.
std::string linesOf(int round, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of round " + std::to_string(round) + "\n";
    return text;
}

}  // namespace

// A document's file takes the changes made since it was written appended to its bytes, and is
// saved whole again once they outweigh half of it, but only where compacting is allowed (the
// pass does it after the notes reached the disk). Every step reads back as the document stands,
// also after a relaunch.
TEST_F(SyncDocumentsTest, ChangesAreAppendedToTheFileUntilItIsDueAWholeSave) {
    const std::filesystem::path file = sync() / "notes" / (first.string() + ".plait");
    auto expectReadsBack = [&](const std::string& text) {
        SyncDocuments reread(sync());
        ASSERT_NE(reread.existingNote(first), nullptr);
        EXPECT_EQ(reread.existingNote(first)->currentText(), text);
    };
    std::string before;
    {
        SyncDocuments documents(sync());
        NoteDoc& note = documents.note(first);
        ASSERT_TRUE(note.doc().updateText(note.text(), linesOf(0, 200)).has_value());
        ASSERT_TRUE(documents.saveAll());
        const std::string whole = storedBytes(file);
        EXPECT_EQ(whole, bytesOf(note.doc().save()));

        // Small edits are appended, compacting allowed or not, as long as the budget holds.
        before = whole;
        for (bool compact : {false, true}) {
            ASSERT_TRUE(note.doc().updateText(note.text(), note.currentText() + "one more line\n").has_value());
            documents.markDirty(first.string());
            ASSERT_TRUE(documents.saveDocuments(compact));
            const std::string now = storedBytes(file);
            EXPECT_GT(now.size(), before.size());
            EXPECT_TRUE(now.starts_with(before));
            before = now;
            expectReadsBack(note.currentText());
        }

        // A rewrite of every line outweighs the file: appended all the same without compacting...
        ASSERT_TRUE(note.doc().updateText(note.text(), linesOf(1, 200)).has_value());
        documents.markDirty(first.string());
        ASSERT_TRUE(documents.saveAll());
        EXPECT_TRUE(storedBytes(file).starts_with(before));
        expectReadsBack(linesOf(1, 200));

        // ...and saved whole by the next save that may compact, though nothing changed since.
        ASSERT_TRUE(documents.saveDocuments(true));
        EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));
        expectReadsBack(linesOf(1, 200));
        before = storedBytes(file);
    }

    // After a relaunch a file read as one whole save takes appended changes as one written here.
    const std::string typed = linesOf(1, 200) + "typed after the relaunch\n";
    {
        SyncDocuments relaunched(sync());
        NoteDoc* note = relaunched.existingNote(first);
        ASSERT_NE(note, nullptr);
        ASSERT_TRUE(relaunched.saveDocuments(true));  // nothing changed: the file stays as it is
        EXPECT_EQ(storedBytes(file), before);
        ASSERT_TRUE(note->doc().updateText(note->text(), typed).has_value());
        relaunched.markDirty(first.string());
        ASSERT_TRUE(relaunched.saveDocuments(true));
        EXPECT_TRUE(storedBytes(file).starts_with(before));
        EXPECT_GT(storedBytes(file).size(), before.size());
        expectReadsBack(typed);
    }

    // One read with changes appended after its whole save is saved whole by the first save that
    // may compact, though nothing changed: every launch would load those changes again.
    SyncDocuments relaunched(sync());
    NoteDoc* note = relaunched.existingNote(first);
    ASSERT_NE(note, nullptr);
    const std::string appended = storedBytes(file);
    ASSERT_TRUE(relaunched.saveDocuments(false));
    EXPECT_EQ(storedBytes(file), appended);
    ASSERT_TRUE(relaunched.saveDocuments(true));
    EXPECT_EQ(storedBytes(file), bytesOf(note->doc().save()));
    expectReadsBack(typed);
}

// A change that takes the appended part past its bound (a paste over a long note) is still
// appended where a save that may compact follows in the pass: that save writes the file whole.
// Were it cut short, the next change goes to a file already past the bound, saved whole at once.
TEST_F(SyncDocumentsTest, OneChangePastTheBoundIsAppendedWhenACompactionFollows) {
    const std::filesystem::path file = sync() / "notes" / (first.string() + ".plait");
    SyncDocuments documents(sync());
    NoteDoc& note = documents.note(first);
    ASSERT_TRUE(note.doc().updateText(note.text(), linesOf(0, 1000)).has_value());
    ASSERT_TRUE(documents.saveAll());
    const std::string whole = storedBytes(file);
    // Twenty thousand ops weigh more than four times 64 KB.
    const std::string pasted = linesOf(0, 1000) + std::string(20000, 'x');
    ASSERT_TRUE(note.doc().updateText(note.text(), pasted).has_value());
    documents.markDirty(first.string());
    ASSERT_TRUE(documents.saveDocuments(false, true));
    EXPECT_TRUE(storedBytes(file).starts_with(whole));
    {
        SyncDocuments reread(sync());
        ASSERT_NE(reread.existingNote(first), nullptr);
        EXPECT_EQ(reread.existingNote(first)->currentText(), pasted);
    }

    ASSERT_TRUE(note.doc().updateText(note.text(), pasted + std::string(20000, 'y')).has_value());
    documents.markDirty(first.string());
    ASSERT_TRUE(documents.saveDocuments(false, true));
    EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));
}

// The changes the save before a push appended are handed to the push, as the document encodes
// them, once, and only for the heads they run between; the pass's next save lets go of them.
// The engine's plain save of the state, which runs between the two, keeps them.
TEST_F(SyncDocumentsTest, TheChangesASaveAppendedAreHandedOnceForTheirHeads) {
    SyncDocuments documents(sync());
    NoteDoc& note = documents.note(first);
    ASSERT_TRUE(note.doc().updateText(note.text(), linesOf(0, 50)).has_value());
    ASSERT_TRUE(documents.saveAll());
    const auto saved = note.doc().heads();
    ASSERT_TRUE(note.doc().updateText(note.text(), linesOf(1, 50)).has_value());
    documents.markDirty(first.string());
    ASSERT_TRUE(documents.saveDocuments(false, true));
    ASSERT_TRUE(documents.saveAll());
    const auto now = note.doc().heads();
    const auto encoded = note.doc().encodeChangesSince(saved);
    ASSERT_TRUE(encoded.has_value());

    EXPECT_EQ(documents.takeAppendedChanges(first.string(), now, now), std::nullopt);
    EXPECT_EQ(documents.takeAppendedChanges(first.string(), saved, now), std::optional(*encoded));
    EXPECT_EQ(documents.takeAppendedChanges(first.string(), saved, now), std::nullopt);

    // Pulled changes nobody pushes are not held past the pass's closing save.
    ASSERT_TRUE(note.doc().updateText(note.text(), linesOf(2, 50)).has_value());
    documents.markDirty(first.string());
    ASSERT_TRUE(documents.saveDocuments(false, true));
    ASSERT_TRUE(documents.saveDocuments(true));
    EXPECT_EQ(documents.takeAppendedChanges(first.string(), now, note.doc().heads()), std::nullopt);
}

// Appended changes are weighed by what loading them costs, not by their bytes: cutting half of
// a long note appends a few bytes but thousands of ops, which every launch would take in one by
// one, so the next save that may compact saves it whole.
TEST_F(SyncDocumentsTest, AppendedChangesOfManyOpsAreDueAWholeSave) {
    const std::filesystem::path file = sync() / "notes" / (first.string() + ".plait");
    SyncDocuments documents(sync());
    NoteDoc& note = documents.note(first);
    const std::string text = linesOf(0, 1000);
    ASSERT_TRUE(note.doc().updateText(note.text(), text).has_value());
    ASSERT_TRUE(documents.saveAll());
    const std::string whole = storedBytes(file);

    ASSERT_TRUE(note.doc().updateText(note.text(), text.substr(0, text.size() / 2)).has_value());
    documents.markDirty(first.string());
    ASSERT_TRUE(documents.saveDocuments(false));
    const std::string appended = storedBytes(file);
    ASSERT_TRUE(appended.starts_with(whole));
    EXPECT_LT(appended.size() - whole.size(), whole.size() / 10);

    ASSERT_TRUE(documents.saveDocuments(true));
    EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));
    SyncDocuments reread(sync());
    ASSERT_NE(reread.existingNote(first), nullptr);
    EXPECT_EQ(reread.existingNote(first)->currentText(), text.substr(0, text.size() / 2));
}

// Appending trusts only a file as this object left it: one that changed behind its back, or
// a write that failed part way, is followed by a whole save; nothing written is ever lost.
TEST_F(SyncDocumentsTest, AFileNotAsLastWrittenIsSavedWhole) {
    using Operation = inkslate::testing::FaultyFileSystem::Operation;
    auto previous = Log::setSink(std::make_shared<CapturingLogSink>());
    const std::filesystem::path file = sync() / "notes" / (first.string() + ".plait");
    inkslate::testing::FaultyFileSystem faulty;
    SyncDocuments documents(sync(), faulty);
    NoteDoc& note = documents.note(first);
    auto edit = [&](const std::string& line) {
        ASSERT_TRUE(note.doc().updateText(note.text(), note.currentText() + line).has_value());
        documents.markDirty(first.string());
    };
    edit("first\n");
    ASSERT_TRUE(documents.saveAll());

    // Replaced by an older copy of the document: the next save must not append to it.
    const std::string seedOnly = bytesOf(seedDocument(DocType::note)->save());
    writeBytes(file, seedOnly);
    edit("second\n");
    ASSERT_TRUE(documents.saveAll());
    EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));

    // A write that fails leaves the file as it was; the next one saves it whole.
    for (Operation operation : {Operation::Write, Operation::Rename, Operation::Read}) {
        edit("third\n");
        faulty.inject({operation, EIO, ".plait", 0, 1});
        // A file that cannot be read back is saved whole at once.
        const bool saved = documents.saveAll();
        EXPECT_EQ(saved, operation == Operation::Read);
        if (saved) {
            EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));
        }
        faulty.clear();
        edit("fourth\n");
        ASSERT_TRUE(documents.saveAll());
        if (!saved) {
            EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));
        }
        SyncDocuments reread(sync());
        ASSERT_NE(reread.existingNote(first), nullptr);
        EXPECT_EQ(reread.existingNote(first)->currentText(), note.currentText());
    }
    Log::setSink(previous);
}

// A received change that waits for the change it builds on is kept by a whole save only: a
// document holding one is never appended to, so a relaunch still has it when the rest arrives.
TEST_F(SyncDocumentsTest, ADocumentHoldingAWaitingChangeIsSavedWhole) {
    const std::filesystem::path file = sync() / "notes" / (first.string() + ".plait");
    SyncDocuments documents(sync());
    NoteDoc& note = documents.note(first);
    ASSERT_TRUE(documents.saveAll());

    // Elsewhere, two changes one on the other; only the second arrives here.
    auto elsewhere = note.doc().fork();
    const inkslate::plait::Heads start = elsewhere->heads();
    ASSERT_TRUE(elsewhere->updateText(note.text(), "one\n").has_value());
    const inkslate::plait::Heads afterFirst = elsewhere->heads();
    ASSERT_TRUE(elsewhere->updateText(note.text(), "one\ntwo\n").has_value());
    const auto firstChange = elsewhere->encodeChangesSince(start).value();
    const auto secondChange = elsewhere->encodeChangesSince(afterFirst).value();
    ASSERT_TRUE(note.doc().applyEncodedChanges(secondChange).has_value());
    ASSERT_TRUE(note.doc().hasWaitingChanges());
    ASSERT_TRUE(note.doc().updateText(note.text(), "typed here\n").has_value());
    documents.markDirty(first.string());
    ASSERT_TRUE(documents.saveAll());
    EXPECT_EQ(storedBytes(file), bytesOf(note.doc().save()));

    SyncDocuments relaunched(sync());
    NoteDoc* reread = relaunched.existingNote(first);
    ASSERT_NE(reread, nullptr);
    ASSERT_TRUE(reread->doc().applyEncodedChanges(firstChange).has_value());
    EXPECT_FALSE(reread->doc().hasWaitingChanges());
    EXPECT_TRUE(reread->doc().hasChange(*elsewhere->heads().begin()));
}
