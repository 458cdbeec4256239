/*
 * Drives the steps that bring a computer's stored note texts and its sync documents into
 * agreement, with no service involved. A Device runs them in one fixed order as a pass, and
 * changes travel between devices through receiveFrom, so a test decides which edits each side has
 * seen before its next pass. Three things are compared afterwards: the text in the note store, the
 * text in the note's document, and the base heads, which name the document version the stored text
 * corresponds to. Some tests call single merge steps instead of a whole pass, to look at the state
 * between them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sync/engine/NoteTextMerge.h"
#include "sync/engine/PositionKeys.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/WorkspaceExport.h"
#include "tests/sync/engine/SyncTestComputer.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

// The number is padded to twelve digits to fill the last UUID group, so idOf(1) ends in
// 000000000001. The parse result is dereferenced unchecked, so n must not be negative: a minus
// sign would land in the hex digits.
Uuid idOf(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0A1B2C3D-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// A host whose editors may be composing, and that records what it was asked to reload.
class TestHost : public SyncHost {
public:
    // Nothing to flush: these tests write their edits straight into the store.
    void flushAllEditors() override {}
    bool canApplyRemoteChange(const Uuid& id) override { return !composing.contains(id); }
    void reloadNotes(const std::unordered_set<Uuid>& ids) override { reloaded.insert(ids.begin(), ids.end()); }

    std::unordered_set<Uuid> composing;
    std::unordered_set<Uuid> reloaded;
};

// What a pass does around the note text steps, without the service: adopt on the first pass,
// export, write, apply.
struct Device : SyncTestComputer {
    // Returns the ids reported by adoption and by applying, as one set, so a note named by both
    // counts once. The order matters: local texts go into the documents before the documents'
    // texts are applied to the store, or a remote text could replace an edit not yet recorded.
    // Saving comes last, so the files hold the outcome of all the steps.
    std::unordered_set<Uuid> pass() {
        NoteTextMerge merge(store, documents, &host);
        std::unordered_set<Uuid> touched;
        // An unset appliedOrder marks the first pass. Adoption fills it in, so later passes skip
        // this step.
        if (!documents.state.appliedOrder) touched = merge.adoptRemoteNotes().value();
        EXPECT_TRUE(exportWorkspace(store, documents).has_value());
        EXPECT_TRUE(merge.writeLocalTexts().has_value());
        for (const Uuid& id : merge.applyRemoteNotes()) touched.insert(id);
        documents.saveAll();
        return touched;
    }
    // The marker keeps a missing note apart from one that exists with an empty text.
    std::string text(const Uuid& id) const { return store.note(id) ? store.note(id)->markdown : "<none>"; }
    // Gives no value both for a note without a state entry and for an entry that has no base yet.
    std::optional<std::string> baseHeads(const Uuid& id) const {
        auto entry = documents.state.docs.find(id.string());
        return entry == documents.state.docs.end() ? std::nullopt : entry->second.baseHeads;
    }

    TestHost host;
};

}  // namespace

TEST(NoteTextMergeTest, ConcurrentEditsOfOneNoteMergeOnEveryComputer) {
    Device a, b;
    const Uuid note = idOf(1);
    a.setNotes({{note, "hello world"}});
    a.pass();
    b.receiveFrom(a);
    b.pass();
    ASSERT_EQ(b.order(), std::vector<Uuid>{note});
    ASSERT_EQ(b.text(note), "hello world");
    const auto forkHeads = b.documents.note(note).doc().heads();

    // Both edits start from "hello world" and neither side has seen the other's. The passes that
    // follow record each edit in its own computer's document, and only then are the changes
    // exchanged.
    a.store.update(note, "hello brave world");
    b.store.update(note, "hello world!");
    a.pass();
    b.pass();
    a.receiveFrom(b);
    b.receiveFrom(a);
    EXPECT_EQ(a.pass(), (std::unordered_set<Uuid>{note}));
    EXPECT_EQ(b.pass(), (std::unordered_set<Uuid>{note}));
    EXPECT_EQ(a.text(note), "hello brave world!");
    EXPECT_EQ(b.text(note), "hello brave world!");
    EXPECT_EQ(a.documents.note(note).currentText(), "hello brave world!");
    EXPECT_NE(a.documents.note(note).doc().heads(), forkHeads);

    // Nothing new: the next passes write nothing and replace nothing.
    const auto heads = a.documents.note(note).doc().heads();
    EXPECT_TRUE(a.pass().empty());
    EXPECT_EQ(a.documents.note(note).doc().heads(), heads);
}

TEST(NoteTextMergeTest, ALocalEditAfterARemoteOneIsWrittenInAForkAtTheBase) {
    Device a;
    const Uuid note = idOf(1);
    a.setNotes({{note, "hello world"}});
    a.pass();
    NoteDoc& doc = a.documents.note(note);
    const std::string synced = *a.baseHeads(note);

    // The remote edit is made on a fork and merged back, so the document already reads "hello
    // world!" while the store and the base are still at "hello world".
    auto remote = doc.doc().fork();
    ASSERT_TRUE(remote->updateText(doc.text(), "hello world!"));
    ASSERT_TRUE(doc.doc().merge(*remote));
    a.store.update(note, "hello brave world");
    NoteTextMerge merge(a.store, a.documents, &a.host);
    ASSERT_TRUE(merge.writeLocalTexts().has_value());

    EXPECT_EQ(doc.currentText(), "hello brave world!");
    const inkslate::plait::Heads base = *decodedHeads(a.baseHeads(note));
    EXPECT_NE(base, doc.doc().heads());
    // The base names the version that holds the local edit alone, without the remote "!". It
    // therefore differs from the merged heads and also from the base before the edit.
    EXPECT_EQ(doc.doc().textAt(doc.text(), base).value(), "hello brave world");
    EXPECT_NE(storedHeads(base), synced);
    EXPECT_TRUE(a.documents.dirty.contains(note.string()));
}

TEST(NoteTextMergeTest, TheFirstPassWithAnEmptyAccountPlacesEveryLocalNoteInTabOrder) {
    Device a;
    a.setNotes({{idOf(1), "one"}, {idOf(2), ""}, {idOf(3), "three"}});
    NoteTextMerge merge(a.store, a.documents, &a.host);
    // Only adoption runs here, so the checks see the state before any local text is written. The
    // empty result means no stored text was replaced.
    EXPECT_TRUE(merge.adoptRemoteNotes().value().empty());

    WorkspaceDoc& workspace = a.documents.workspace();
    const auto positions = keyedByNoteID(workspace.stringEntries(workspace.positionsID()));
    // With no upper bound the key sorts after "V". Each further note takes a key after the one
    // before it, which gives the tab order.
    const std::string second = keyBetween("V", std::nullopt);
    EXPECT_EQ(positions.at(idOf(1)), "V");
    EXPECT_EQ(positions.at(idOf(2)), second);
    EXPECT_EQ(positions.at(idOf(3)), keyBetween(second, std::nullopt));
    EXPECT_EQ(keyedByNoteID(workspace.stringEntries(workspace.titlesID())).at(idOf(2)), a.store.note(idOf(2))->fallbackTitle);
    EXPECT_EQ(a.documents.state.appliedOrder, (std::vector<Uuid>{idOf(1), idOf(2), idOf(3)}));
    // Each has a document from the seed now.
    EXPECT_EQ(a.documents.state.docs.at(idOf(2).string()).baseHeads, storedHeads(noteSeedHeads()));
    EXPECT_TRUE(a.documents.dirty.contains("workspace"));
}

TEST(NoteTextMergeTest, TheFirstPassWithAnAccountKeepsALosingLocalTextAsANewNote) {
    Device account;
    account.setNotes({{idOf(1), "account text"}, {idOf(2), "only there"}});
    account.pass();

    Device here;
    // Note 1 differs here; note 3 is empty and unknown to the account; note 4 is only here.
    here.setNotes({{idOf(1), "local text"}, {idOf(3), ""}, {idOf(4), "mine"}});
    here.receiveFrom(account);
    const auto touched = here.pass();

    // Only note 1 is reported, because its shown text was replaced. Note 2 and the copy are new
    // here and note 3 was removed, and none of them appears in the set.
    EXPECT_EQ(touched, (std::unordered_set<Uuid>{idOf(1)}));
    const std::vector<Uuid> order = here.order();
    ASSERT_EQ(order.size(), 4u);  // the account's notes, then the copy and 4 in the order placed
    // The copy gets its id during the pass, so the test can find it only by its place in the
    // order.
    const Uuid copy = order[2];
    EXPECT_EQ(order, (std::vector<Uuid>{idOf(1), idOf(2), copy, idOf(4)}));
    EXPECT_EQ(here.text(idOf(1)), "account text");
    EXPECT_EQ(here.text(idOf(2)), "only there");
    EXPECT_EQ(here.text(idOf(3)), "<none>");  // empty and unknown: removed
    EXPECT_EQ(here.text(copy), "local text");
    EXPECT_EQ(here.text(idOf(4)), "mine");
    EXPECT_EQ(here.documents.note(copy).currentText(), "local text");  // written by the same pass
    EXPECT_EQ(here.documents.note(idOf(1)).currentText(), "account text");

    // The account learns of the copy and of note 4 on its next pass.
    account.receiveFrom(here);
    account.pass();
    EXPECT_EQ(account.order(), order);
    EXPECT_EQ(account.text(copy), "local text");
}

TEST(NoteTextMergeTest, ANoteBeingComposedKeepsItsTextAndBaseUntilLater) {
    Device a, b;
    const Uuid note = idOf(1);
    a.setNotes({{note, "before"}});
    a.pass();
    b.receiveFrom(a);
    b.pass();
    a.store.update(note, "after");
    a.pass();
    b.receiveFrom(a);

    b.host.composing.insert(note);
    const auto base = b.baseHeads(note);
    // The base has to stay with the text it describes. If it moved on to "after" while the store
    // still said "before", the old text would look like a local edit.
    EXPECT_TRUE(b.pass().empty());
    EXPECT_EQ(b.text(note), "before");
    EXPECT_EQ(b.baseHeads(note), base);

    b.host.composing.clear();
    EXPECT_EQ(b.pass(), (std::unordered_set<Uuid>{note}));
    EXPECT_EQ(b.text(note), "after");
}

TEST(NoteTextMergeTest, ANoteWhoseTextObjectWasReplacedKeepsALocalEditAsideOnceComposingEnds) {
    Device account, here;
    const Uuid note = idOf(1);
    account.setNotes({{note, "shared"}});
    account.pass();
    here.receiveFrom(account);
    here.pass();

    // A peer puts a new text object at the root.
    NoteDoc& doc = account.documents.note(note);
    auto replaced = doc.doc().putObject(inkslate::plait::ObjId::ROOT(), "text", inkslate::plait::ObjType::Text);
    ASSERT_TRUE(replaced.has_value());
    ASSERT_TRUE(doc.doc().updateText(*replaced, "new object").has_value());
    // The new text object was put into the document directly, so the documents are told to look up
    // the note's root objects again before the next pass reads the text.
    account.documents.followRoots(note.string());
    EXPECT_EQ(account.pass(), (std::unordered_set<Uuid>{note}));  // no local edit: shows it
    EXPECT_EQ(account.text(note), "new object");

    here.store.update(note, "shared, edited here");
    here.receiveFrom(account);
    here.host.composing.insert(note);
    const auto base = here.baseHeads(note);
    // While the note is being composed the pass makes no copy either: the order still has one
    // note, and the text and base are as they were.
    EXPECT_TRUE(here.pass().empty());
    EXPECT_EQ(here.order(), std::vector<Uuid>{note});
    EXPECT_EQ(here.text(note), "shared, edited here");
    EXPECT_EQ(here.baseHeads(note), base);

    here.host.composing.clear();
    EXPECT_EQ(here.pass(), (std::unordered_set<Uuid>{note}));
    const std::vector<Uuid> order = here.order();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(here.text(note), "new object");
    EXPECT_EQ(here.text(order[1]), "shared, edited here");
    EXPECT_EQ(here.documents.note(order[1]).currentText(), "shared, edited here");
    // A further pass changes nothing: the edit is not kept aside twice.
    EXPECT_TRUE(here.pass().empty());
    EXPECT_EQ(here.order(), order);
}

TEST(NoteTextMergeTest, ANoteWhoseDocumentNeverArrivedIsCreatedEmptyWithTheWorkspaceTitle) {
    Device a;
    a.setNotes({{idOf(1), "one"}});
    a.pass();
    WorkspaceDoc& workspace = a.documents.workspace();
    const Uuid remote = idOf(9);
    ASSERT_TRUE(workspace.doc().put(workspace.positionsID(), remote.string(), inkslate::plait::ScalarValue::String("z")));
    ASSERT_TRUE(workspace.doc().put(workspace.titlesID(), remote.string(), inkslate::plait::ScalarValue::String("Far away")));
    // A key that is no UUID is passed over: the order below holds just the two real notes. "z"
    // sorts after the first note's "V", so the remote note comes second.
    ASSERT_TRUE(workspace.doc().put(workspace.positionsID(), "no id", inkslate::plait::ScalarValue::String("y")));

    NoteTextMerge merge(a.store, a.documents, &a.host);
    EXPECT_TRUE(merge.applyRemoteNotes().empty());
    EXPECT_EQ(a.order(), (std::vector<Uuid>{idOf(1), remote}));
    EXPECT_EQ(a.text(remote), "");
    EXPECT_EQ(a.store.note(remote)->fallbackTitle, "Far away");
}

TEST(NoteTextMergeTest, ANoteRebuiltFromADamagedFileGetsItsLocalTextBackAsAnEditNotACopy) {
    Device a, b;
    const Uuid note = idOf(1);
    a.setNotes({{note, "shared line\n"}});
    a.pass();
    b.receiveFrom(a);
    b.pass();
    // Any cursor other than 0 would do. It makes the reset to 0 visible after reopening, and
    // stateDirty gets it written by saveAll.
    b.documents.state.cursor = 5;  // as if it had pulled
    b.documents.stateDirty = true;
    // No pass follows on b, so this edit exists in the store alone and the saved document still
    // ends at the shared line.
    b.store.update(note, "shared line\nlocal line\n");
    b.documents.saveAll();

    // b's note file is damaged while b is not running.
    std::ofstream(b.documents.noteURL(note), std::ios::binary | std::ios::trunc) << "damaged";
    SyncDocuments reopened(b.folder.path() / "sync");
    reopened.beginPull();
    // Starting the pull finds the damaged file and sets the cursor back to 0, so that the whole
    // history is fetched again.
    EXPECT_EQ(reopened.state.cursor, 0);
    ASSERT_TRUE(reopened.awaitsHistory(note));
    // The pull from 0 brings the history back.
    (void)reopened.workspace().doc().applyEncodedChanges(a.documents.workspace().doc().save());
    (void)reopened.note(note).doc().applyEncodedChanges(a.documents.note(note).doc().save());
    // The steps of a later pass, run on the reopened documents. The edit is written against the
    // restored history, so the shared line appears once in the result.
    NoteTextMerge merge(b.store, reopened, &b.host);
    ASSERT_TRUE(exportWorkspace(b.store, reopened).has_value());
    ASSERT_TRUE(merge.writeLocalTexts().has_value());
    merge.applyRemoteNotes();
    EXPECT_EQ(reopened.note(note).currentText(), "shared line\nlocal line\n");
    EXPECT_EQ(b.text(note), "shared line\nlocal line\n");

    // a receives the edit, not a second copy of the shared line.
    (void)a.documents.note(note).doc().applyEncodedChanges(reopened.note(note).doc().save());
    a.pass();
    EXPECT_EQ(a.text(note), "shared line\nlocal line\n");
}

TEST(NoteTextMergeTest, ANoteFoundDamagedAfterThePullKeepsItsLocalTextUntilItsHistoryIsBack) {
    Device a;
    const Uuid note = idOf(1);
    a.setNotes({{note, "precious"}});
    a.pass();
    a.documents.state.cursor = 5;
    a.documents.stateDirty = true;
    a.documents.saveAll();
    std::ofstream(a.documents.noteURL(note), std::ios::binary | std::ios::trunc) << "damaged";

    // Nothing loaded the note before the pull, so the note steps are the first to find it.
    SyncDocuments reopened(a.folder.path() / "sync");
    NoteTextMerge merge(a.store, reopened, &a.host);
    // beginPull is not called, so the damage first shows while the local texts are being written.
    ASSERT_TRUE(merge.writeLocalTexts().has_value());
    EXPECT_TRUE(merge.applyRemoteNotes().empty());
    EXPECT_TRUE(reopened.awaitsHistory(note));
    EXPECT_EQ(reopened.state.cursor, 0);
    EXPECT_EQ(a.text(note), "precious");
    // The rebuilt document is empty while the store keeps "precious". Applying it now would wipe
    // the note, so the note is left alone while it awaits its history.
    EXPECT_EQ(reopened.note(note).currentText(), "");
    EXPECT_EQ(reopened.state.appliedOrder, (std::vector<Uuid>{note}));
    // The entry is back to its defaults, since the old base named a version the rebuilt document
    // does not have.
    EXPECT_EQ(reopened.state.docs.at(note.string()), SyncState::DocState{});
}

TEST(NoteTextMergeTest, ALocalTextOfANoteClosedOnTheAccountSurvivesAsANewNote) {
    Device account;
    account.setNotes({{idOf(1), "closed there"}, {idOf(2), "open"}});
    account.pass();
    account.store.close(idOf(1));
    // This second pass records the closing in the account's documents, before the other computer
    // receives them.
    account.pass();

    Device here;
    here.setNotes({{idOf(1), "written here"}});
    here.receiveFrom(account);
    here.pass();
    const std::vector<Uuid> order = here.order();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], idOf(2));
    // The local text lives on under a new id, after the account's open note, while id 1 itself
    // stays closed.
    EXPECT_EQ(here.text(order[1]), "written here");
    EXPECT_EQ(here.text(idOf(1)), "<none>");  // closed on the account: gone here too
}
