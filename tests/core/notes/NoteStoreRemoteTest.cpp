/*
 * Checks how a NoteStore takes over a remote state made of an order of ids, titles for ids it does
 * not hold yet, and texts by id. The fixture writes note files and an index to a temporary
 * directory and opens a store on them; the tests then call applyRemote and look at the notes, the
 * files and two counters. Delayed saves run on a virtual clock, so their results reach the disk
 * only once a test advances it.
 */
#include <gtest/gtest.h>

#include "tests/core/FileHelpers.h"
#include "tests/core/TemporaryDirectory.h"
#include "core/notes/NoteIndex.h"
#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"

namespace inkslate {
namespace {

using testing::readFile;
using testing::writeFile;

// The pattern gives 36 characters plus the terminator, hence 37 bytes; 5 becomes an id ending in
// 000000000005.
Uuid idFrom(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// A store holding notes 1..count with texts "note N", titles "Local N", note 1 selected, and
// nothing pending.
class ApplyRemoteTest : public ::testing::Test {
protected:
    // selected must lie in 1..count, as a current tab that names no loaded note is not kept as the
    // selection.
    std::unique_ptr<NoteStore> open(int count, int selected = 1) {
        NoteIndex index;
        for (int i = 1; i <= count; ++i) {
            writeFile(data / "notes" / (idFrom(i).string() + ".md"), "note " + std::to_string(i) + "\n");
            index.order.push_back(idFrom(i));
            index.fallbackTitles[idFrom(i).string()] = "Local " + std::to_string(i);
        }
        index.currentTab = idFrom(selected);
        writeFile(data / "index.json", index.encode());
        auto store = std::make_unique<NoteStore>(data, scheduler);
        // Both callbacks are attached after construction, so the counters cover only what happens
        // once the store has loaded.
        store->onLocalChange = [this] { ++localChanges; };
        notesSubscription = store->notesChanged.connect([this] { ++notesNotifications; });
        return store;
    }
    static std::vector<Uuid> ids(const NoteStore& store) {
        std::vector<Uuid> out;
        for (const Note& note : store.notes()) out.push_back(note.id);
        return out;
    }
    // These two paths follow dir, not data, so they fit only a store opened in the fixture's own
    // directory.
    std::filesystem::path noteFile(const Uuid& id) const { return dir.path() / "notes" / (id.string() + ".md"); }
    std::filesystem::path trashFile(const Uuid& id) const { return dir.path() / "Trash" / (id.string() + ".md"); }

    testing::TemporaryDirectory dir;
    std::filesystem::path data = dir.path();  // where open() builds the store
    VirtualScheduler scheduler;
    Subscription notesSubscription;
    int localChanges = 0;
    int notesNotifications = 0;
};

TEST_F(ApplyRemoteTest, UnchangedStateTouchesNothing) {
    auto store = open(2);
    // The same order, a text equal up to normalisation, and an id that is nowhere else.
    store->applyRemote({{idFrom(1), idFrom(2), idFrom(1)}, {}, {{idFrom(2), "note 2\n"}, {idFrom(9), "stray\n"}}});
    store->applyRemote({{idFrom(1), idFrom(2)}, {}, {}});
    EXPECT_EQ(notesNotifications, 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(ids(*store), (std::vector<Uuid>{idFrom(1), idFrom(2)}));

    // Note 3 is missing from the index, so the second store picks it up as an unlisted file. The
    // remote text spells the accent as a separate mark; being canonically equal, it must not
    // replace the stored spelling.
    writeFile(noteFile(idFrom(3)), "caf\u00e9\n");
    auto other = std::make_unique<NoteStore>(dir.path(), scheduler);
    other->applyRemote({ids(*other), {}, {{idFrom(3), "cafe\u0301\n"}}});
    EXPECT_EQ(other->note(idFrom(3))->markdown, "caf\u00e9\n");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ApplyRemoteTest, UpdatesCreatesReordersAndSavesWithoutRaisingLocalChange) {
    auto store = open(3, 2);
    // Of the two places given for 5 the first wins, so six entries become five notes.
    store->applyRemote({{idFrom(5), idFrom(2), idFrom(1), idFrom(5), idFrom(3), idFrom(6)},
                        {{idFrom(5), "Remote five"}, {idFrom(1), "Ignored for an existing note"}},
                        {{idFrom(1), "# New heading\n"}, {idFrom(5), "five\n"}}});
    EXPECT_EQ(ids(*store), (std::vector<Uuid>{idFrom(5), idFrom(2), idFrom(1), idFrom(3), idFrom(6)}));
    const Note* one = store->note(idFrom(1));
    EXPECT_EQ(one->title, "New heading");
    EXPECT_EQ(one->fallbackTitle, "Local 1");
    EXPECT_EQ(store->note(idFrom(5))->fallbackTitle, "Remote five");
    EXPECT_EQ(store->note(idFrom(5))->title, "five");
    // No text and no title: the count of notes held before the call, plus one.
    EXPECT_EQ(store->note(idFrom(6))->markdown, "");
    // Three notes were held before the call, hence 4, although this is the fifth note in the list.
    EXPECT_EQ(store->note(idFrom(6))->title, "Untitled 4");
    EXPECT_EQ(store->currentID(), idFrom(2));
    EXPECT_EQ(localChanges, 0);
    EXPECT_EQ(notesNotifications, 1);

    // Half a second is the save delay; the new texts and the new order are both due by then.
    scheduler.advance(0.5);
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "# New heading\n");
    EXPECT_EQ(readFile(noteFile(idFrom(5))), "five\n");
    EXPECT_EQ(readFile(noteFile(idFrom(6))), "");
    EXPECT_EQ(NoteIndex::decode(readFile(dir / "index.json"))->order, ids(*store));
}

TEST_F(ApplyRemoteTest, RemovedNoteGoesToTrashWithItsRemoteText) {
    auto store = open(2);
    // Note 2 is missing from the order yet has a text: the text is applied first, so the trash
    // receives the newest version.
    store->applyRemote({{idFrom(1)}, {}, {{idFrom(2), "changed remotely\n"}}});
    EXPECT_EQ(ids(*store), std::vector<Uuid>{idFrom(1)});
    EXPECT_EQ(readFile(trashFile(idFrom(2))), "changed remotely\n");
    EXPECT_FALSE(std::filesystem::exists(noteFile(idFrom(2))));
    // Runs whatever save is still pending, which must not bring the removed file back.
    scheduler.advance(0.5);
    EXPECT_FALSE(std::filesystem::exists(noteFile(idFrom(2))));
}

TEST_F(ApplyRemoteTest, EmptyOrderLeavesOneNewNoteAndRaisesOnce) {
    auto store = open(3);
    store->applyRemote({{}, {}, {}});
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes()[0].fallbackTitle, "Untitled 1");
    EXPECT_EQ(store->notes()[0].markdown, "");
    EXPECT_EQ(store->currentID(), store->notes()[0].id);
    // Only the replacement note counts as a local change; the three removals came from the remote
    // side.
    EXPECT_EQ(localChanges, 1);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(readFile(trashFile(idFrom(i))), "note " + std::to_string(i) + "\n");
}

TEST_F(ApplyRemoteTest, SelectionMovesToTheNearestKeptNoteOfTheOldOrder) {
    struct Case {
        int selected;
        std::vector<int> order;
        int expected;
    };
    // The old order is 1, 2, 3, 4. In the first case 3 is gone, so 4 is taken although 1 is
    // closer: later notes go before earlier ones.
    const Case cases[] = {
        {2, {1, 4}, 4},     // the next kept note after it
        {4, {2, 1}, 2},     // after every kept note: the nearest before it
        {3, {9, 1}, 1},     // new notes are not candidates while an old one is kept
        {2, {8, 9}, 8},     // none of the old notes kept: the first of the new list
    };
    for (const Case& c : cases) {
        // Each case needs its own directory, or files left by the case before would load as extra
        // notes. The store is declared after it and so is destroyed first.
        testing::TemporaryDirectory fresh;
        data = fresh.path();
        auto store = open(4, c.selected);
        NoteStore::RemoteChanges changes;
        for (int n : c.order) changes.order.push_back(idFrom(n));
        store->applyRemote(changes);
        EXPECT_EQ(store->currentID(), idFrom(c.expected)) << c.selected;
    }
}

TEST(RemoteChangesTest, EqualityComparesTextsCanonically) {
    Uuid id = Uuid::random();
    NoteStore::RemoteChanges a{{id}, {{id, "T"}}, {{id, "caf\u00e9"}}};
    NoteStore::RemoteChanges b{{id}, {{id, "T"}}, {{id, "cafe\u0301"}}};
    EXPECT_EQ(a, b);
    // Equality compares the order as given, so a repeated id counts here even though applyRemote
    // would drop it.
    b.order.push_back(id);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace inkslate
