// Several computers, each a real note store with its own sync engine, synchronising over loopback
// HTTP through the real sync service (on SQLite, a few also on PostgreSQL), or through the
// in-memory double where a test needs a fault the real service cannot be made to show.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <limits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/Log.h"
#include "sync/engine/ImageAssets.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/support/RealSyncService.h"
#include "tests/sync/engine/LoopbackComputer.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What every loopback test does with its computers, whichever service they talk to.
class LoopbackTestBase {
protected:
    LoopbackTestBase() { previousSink = Log::setSink(logs); }
    virtual ~LoopbackTestBase() { Log::setSink(previousSink); }
    virtual SyncServiceUnderTest& serviceUnderTest() = 0;

    std::unique_ptr<LoopbackComputer> computer() { return std::make_unique<LoopbackComputer>(serviceUnderTest(), alice); }
    // A computer signed in after the others, holding their notes.
    std::unique_ptr<LoopbackComputer> joined() {
        auto c = computer();
        c->signIn();
        return c;
    }
    std::string account() { return serviceUnderTest().accountID(alice); }

    // Every computer's note text agrees with its document at its base heads.
    static void expectBaseMatchesText(LoopbackComputer& c) {
        for (const Note& note : c.store.notes()) {
            auto& documents = c.engine->documents();
            NoteDoc* doc = documents.existingNote(note.id);
            ASSERT_NE(doc, nullptr);
            auto base = decodedHeads(documents.state.docs[note.id.string()].baseHeads);
            ASSERT_TRUE(base.has_value());
            auto text = doc->doc().textAt(doc->text(), *base);
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, note.markdown);
        }
    }

    // A change made by a peer other than this app, from what `from` holds of the document:
    // `edit` works on a fork (an actor of its own), and its changes are committed at the
    // service as that peer's chunk.
    void plantChange(LoopbackComputer& from, const std::string& docID, const std::string& docType,
                     const std::function<void(inkslate::plait::Document&)>& edit) {
        SyncDocuments& documents = from.engine->documents();
        inkslate::plait::Document& doc = docID == "workspace" ? documents.workspace().doc()
                                                    : documents.existingNote(*Uuid::parse(docID))->doc();
        auto fork = doc.fork();
        const inkslate::plait::Heads before = fork->heads();
        edit(*fork);
        auto bytes = fork->encodeChangesSince(before).value();
        serviceUnderTest().addChunk(account(), docID, docType, false, std::string(bytes.begin(), bytes.end()));
    }

    FakeIdentity alice{"google-alice", "alice@example.com", "Alice"};
    std::shared_ptr<CapturingLogSink> logs = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

// The real service, on the store the parameter names.
class SyncLoopbackTest : public LoopbackTestBase, public ::testing::TestWithParam<StoreBackend> {
protected:
    SyncServiceUnderTest& serviceUnderTest() override { return service; }
    RealSyncService service{GetParam()};
};
// The same on both stores: kept to a few, since each starts a PostgreSQL cluster.
class SyncLoopbackStoresTest : public SyncLoopbackTest {};
// The double, for faults the real service cannot be made to show.
class SyncLoopbackFaultTest : public LoopbackTestBase, public ::testing::Test {
protected:
    SyncServiceUnderTest& serviceUnderTest() override { return service; }
    FakeSyncService service;
};

std::string backendTestName(const ::testing::TestParamInfo<StoreBackend>& info) { return backendName(info.param); }

TEST_P(SyncLoopbackStoresTest, ConcurrentEditsOfOneNoteMergeOnEveryComputer) {
    auto a = computer();
    a->store.update(a->first().id, "hello world");
    a->signIn();
    auto b = joined();
    auto c = joined();
    ASSERT_EQ(b->texts(), std::vector<std::string>{"hello world"});
    ASSERT_EQ(c->texts(), std::vector<std::string>{"hello world"});

    const Uuid id = a->first().id;
    a->store.update(id, "hello brave world");
    b->store.update(id, "hello world!");
    a->sync();
    b->sync();
    a->sync();
    c->sync();
    for (auto* each : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(each->texts(), std::vector<std::string>{"hello brave world!"});
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
        expectBaseMatchesText(*each);
    }
    // B's text changed under its editor: reloaded once for that pass.
    ASSERT_FALSE(b->host.reloads.empty());
    EXPECT_TRUE(b->host.reloads.back().contains(id));
}

// The editor gets a head start on a reload: the pass's worker hands it the text the note is
// about to show, which is what the store holds when the reload comes. A note whose text the pass
// leaves alone is given its unchanged text; a pass stopped meanwhile (at quit) gives none.
TEST_P(SyncLoopbackTest, TheReloadsHeadStartIsGivenTheComingTextOnTheWorker) {
    auto a = computer();
    const Uuid changed = a->first().id;
    a->store.update(changed, "before");
    const Uuid same = a->store.appendNote("same").id;
    a->signIn();
    auto b = joined();
    a->store.update(changed, "after");
    a->sync();

    b->host.readingAhead = {changed, same, Uuid::random()};
    b->sync();
    ASSERT_EQ(b->host.readAhead.size(), 3u);
    EXPECT_EQ(b->host.readAhead[0].id, changed);
    EXPECT_EQ(b->host.readAhead[0].text, std::optional<std::string>("after"));
    EXPECT_EQ(b->host.readAhead[1].text, std::optional<std::string>("same"));
    EXPECT_EQ(b->host.readAhead[2].text, std::nullopt);
    for (const auto& each : b->host.readAhead) EXPECT_TRUE(each.onWorker);
    EXPECT_EQ(b->store.note(changed)->markdown, "after");
    ASSERT_FALSE(b->host.reloads.empty());
    EXPECT_EQ(b->host.reloads.back(), std::unordered_set<Uuid>{changed});

    a->store.update(changed, "later");
    a->sync();
    b->host.readAhead.clear();
    b->host.onHeadStart = [&] { b->engine->stop(); };
    b->sync();
    (void)b->engine->documents();  // the stopped pass's worker has ended
    QCoreApplication::processEvents();
    ASSERT_EQ(b->host.readAhead.size(), 3u);
    for (const auto& each : b->host.readAhead) EXPECT_EQ(each.text, std::nullopt);
    EXPECT_EQ(b->store.note(changed)->markdown, "after");
}

TEST_P(SyncLoopbackStoresTest, TabMovesClosesAndNewNotesReachEveryComputer) {
    auto a = computer();
    const Uuid n1 = a->first().id;
    a->store.update(n1, "one");
    const Uuid n2 = a->store.appendNote("two").id;
    const Uuid n3 = a->store.appendNote("three").id;
    a->signIn();
    auto b = joined();
    auto c = joined();
    ASSERT_EQ(b->order(), (std::vector<Uuid>{n1, n2, n3}));

    a->store.move(n3, 0);
    b->store.close(n2);
    const Note n4 = c->store.createNote();
    for (int round = 0; round < 2; ++round) {
        a->sync();
        b->sync();
        c->sync();
    }
    const std::vector<Uuid> expected = {n3, n1, n4.id};
    for (auto* each : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(each->order(), expected);
        ASSERT_NE(each->store.note(n4.id), nullptr);
        EXPECT_EQ(each->store.note(n4.id)->title, n4.title);
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
    }
    // The closed note's last text went to the trash where it was open.
    a->store.flush();
    EXPECT_FALSE(std::filesystem::is_empty(a->store.trashDirectory()));
}

// The pass writes local texts into the documents on its worker while the window goes on: what
// the user did meanwhile (committed by the editors' flush that follows) is neither replaced by
// the account's text nor dropped nor brought back, and reaches the other computers next.
TEST_P(SyncLoopbackTest, EditsMadeWhileThePassWritesTextsAreKeptAndSyncedNext) {
    auto a = computer();
    const Uuid typed = a->first().id;
    a->store.update(typed, "one");
    const Uuid closed = a->store.appendNote("two").id;
    a->signIn();
    auto b = joined();
    b->store.update(typed, "from b: one");
    b->sync();

    // A's pass flushes before its pull, before its texts are taken, and after they are written.
    std::optional<Uuid> created;
    const int before = a->host.flushes;
    a->host.onFlush = [&](int flushes) {
        if (flushes != before + 3) return;
        a->store.update(typed, "one, typed meanwhile");
        a->store.close(closed);
        created = a->store.appendNote("made meanwhile").id;
    };
    a->sync();
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(a->store.note(typed)->markdown, "one, typed meanwhile");
    EXPECT_EQ(a->store.note(closed), nullptr);
    ASSERT_NE(a->store.note(*created), nullptr);
    EXPECT_EQ(a->store.note(*created)->markdown, "made meanwhile");

    a->host.onFlush = nullptr;
    a->sync();
    b->sync();
    for (auto* each : {a.get(), b.get()}) {
        EXPECT_EQ(each->order(), (std::vector<Uuid>{typed, *created}));
        EXPECT_EQ(each->store.note(typed)->markdown, "from b: one, typed meanwhile");
        EXPECT_EQ(each->store.note(*created)->markdown, "made meanwhile");
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
        expectBaseMatchesText(*each);
    }
}

TEST_P(SyncLoopbackTest, APastedImageArrivesByteEqualWithOneUpload) {
    auto a = computer();
    a->signIn();
    auto b = joined();
    auto c = joined();
    std::string png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 5000; ++i) png.push_back(static_cast<char>(i * 31));
    writeFile(a->store.assetsDirectory() / "pasted.png", png);
    a->store.update(a->first().id, "![](assets/pasted.png)");
    a->sync();
    b->sync();
    c->sync();
    EXPECT_EQ(readFile(b->store.assetsDirectory() / "pasted.png"), png);
    EXPECT_EQ(readFile(c->store.assetsDirectory() / "pasted.png"), png);
    EXPECT_EQ(service.requests(Route::assetCommit).size(), 1u);
    EXPECT_EQ(service.assets(account()).size(), 1u);
}

TEST_P(SyncLoopbackStoresTest, ManyEditsCompactAndALaterComputerConvergesKeepingItsOwnNotes) {
    auto a = computer();
    const Uuid id = a->first().id;
    a->signIn();
    for (int i = 0; i < 60; ++i) {
        a->store.update(id, "edit " + std::to_string(i));
        a->sync();
    }
    bool snapshot = false;
    for (const auto& chunk : service.chunks(account())) snapshot = snapshot || (chunk.docId == id.string() && chunk.isSnapshot);
    EXPECT_TRUE(snapshot);
    EXPECT_LE(a->engine->documents().state.docs[id.string()].chunkCount, 50);

    auto c = computer();
    c->store.update(c->first().id, "C's own first");
    c->store.appendNote("C's own second");
    c->signIn();
    a->sync();
    const std::vector<std::string> expected = {"edit 59", "C's own first", "C's own second"};
    EXPECT_EQ(c->texts(), expected);
    EXPECT_EQ(a->texts(), expected);
}

TEST_F(SyncLoopbackFaultTest, ConflictOnAPushBatchIsRetriedOnceThenCountsAsAFailure) {
    auto a = computer();
    a->store.update(a->first().id, "base");
    a->signIn();
    auto b = joined();
    const Uuid id = a->first().id;

    service.failRequest(Route::commit, 1, 409, R"({"error":"conflict"})");
    a->store.update(id, "base plus one");
    a->sync();
    EXPECT_EQ(a->engine->lastError(), std::nullopt);

    service.failRequest(Route::commit, 1, 409, R"({"error":"conflict"})");
    service.failRequest(Route::commit, 2, 409, R"({"error":"conflict"})");
    a->store.update(id, "base plus one plus two");
    a->sync();
    EXPECT_TRUE(a->engine->lastError().has_value());
    a->sync();
    b->sync();
    EXPECT_EQ(a->engine->lastError(), std::nullopt);
    EXPECT_EQ(b->texts(), std::vector<std::string>{"base plus one plus two"});
    EXPECT_EQ(a->texts(), std::vector<std::string>{"base plus one plus two"});
}

TEST_P(SyncLoopbackTest, UnauthorisedPullStopsTheEngineAndCallsBackOnce) {
    auto a = computer();
    a->signIn();
    int called = 0;
    a->engine->setOnUnauthorized([&called] { ++called; });
    ASSERT_TRUE(service.endSession(a->token));  // ended elsewhere: the service refuses it
    a->sync();
    EXPECT_FALSE(a->engine->isRunning());
    EXPECT_FALSE(a->engine->isSyncing());
    EXPECT_EQ(called, 1);
    EXPECT_EQ(a->engine->lastError(), std::nullopt);
}

TEST_P(SyncLoopbackTest, AChunkNoDocumentTakesIsSkippedAndEverythingElseKeepsSyncing) {
    auto a = computer();
    const Uuid planted = a->first().id;
    a->store.update(planted, "planted");
    const Uuid other = a->store.appendNote("other").id;
    a->signIn();
    auto b = joined();

    const std::int64_t seq = service.addChunk(account(), planted.string(), "note", false, "not a plait chunk");
    a->store.update(planted, "planted, edited");
    a->store.update(other, "other, edited");
    a->sync();
    b->sync();
    EXPECT_EQ(b->engine->lastError(), std::nullopt);
    EXPECT_EQ(b->texts(), (std::vector<std::string>{"planted, edited", "other, edited"}));
    EXPECT_GE(b->engine->documents().state.cursor, seq);
    bool logged = false;
    for (const auto& record : logs->records()) {
        logged = logged || (record.level == LogLevel::Error &&
                            record.message.find(std::to_string(seq)) != std::string::npos &&
                            record.message.find(planted.string()) != std::string::npos);
    }
    EXPECT_TRUE(logged);

    // A snapshot of the planted document brings it whole to a computer that joins later.
    service.addChunk(account(), planted.string(), "note", true,
                     [&] {
                         auto bytes = a->engine->documents().existingNote(planted)->doc().save();
                         return std::string(bytes.begin(), bytes.end());
                     }());
    auto c = joined();
    EXPECT_EQ(c->texts(), (std::vector<std::string>{"planted, edited", "other, edited"}));
}

TEST_F(SyncLoopbackFaultTest, AForbiddenAssetDownloadIsToldAndTheNextPassFetchesIt) {
    auto a = computer();
    a->signIn();
    auto b = joined();
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    writeFile(a->store.assetsDirectory() / "image.png", png);
    a->store.update(a->first().id, "with an image");
    a->sync();
    b->sync();
    b->sync();  // B's own chunks come back; nothing is left to pull
    ASSERT_EQ(readFile(b->store.assetsDirectory() / "image.png"), png);

    // A file deleted here is fetched again; the first download is refused.
    std::filesystem::remove(b->store.assetsDirectory() / "image.png");
    b->store.update(b->first().id, "with an image, edited on B");
    service.failRequest(Route::blobGet, 1, 403);
    b->sync();
    EXPECT_TRUE(b->engine->lastError().has_value());
    EXPECT_FALSE(std::filesystem::exists(b->store.assetsDirectory() / "image.png"));
    b->sync();
    a->sync();
    EXPECT_EQ(b->engine->lastError(), std::nullopt);
    EXPECT_EQ(readFile(b->store.assetsDirectory() / "image.png"), png);
    EXPECT_EQ(b->texts(), std::vector<std::string>{"with an image, edited on B"});
    EXPECT_EQ(a->texts(), std::vector<std::string>{"with an image, edited on B"});
}

// One document id the client once refused made every page, and so the whole account, unreadable
// for good. Such chunks now reach the engine, which takes a lower-case id as the note it names
// and skips the ids it cannot use.
TEST_P(SyncLoopbackTest, ChunksOfIdsNoClientWritesAreSkippedAndPullingGoesOn) {
    auto a = computer();
    const Uuid id = a->first().id;
    a->store.update(id, "first");
    a->signIn();
    std::string lower = id.string();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto saved = a->engine->documents().existingNote(id)->doc().save();
    service.addChunk(account(), lower, "note", false, std::string(saved.begin(), saved.end()));
    service.addChunk(account(), "not a document", "note", false, "odd");
    service.addChunk(account(), "Workspace", "workspace", false, "odd");
    a->store.update(id, "second");
    a->sync();

    auto b = joined();
    EXPECT_EQ(b->engine->lastError(), std::nullopt);
    EXPECT_EQ(b->texts(), std::vector<std::string>{"second"});
    EXPECT_EQ(b->engine->documents().state.cursor, service.latestSeq(account()));
    EXPECT_FALSE(b->engine->documents().state.docs.contains(lower));
    EXPECT_FALSE(b->engine->documents().state.docs.contains("not a document"));
}

// A sequence number no service can have given would move the cursor past every chunk to come.
TEST_F(SyncLoopbackFaultTest, ASequenceNumberBeyondAnyServiceIsRefusedAndTheCursorKept) {
    auto a = computer();
    const Uuid id = a->first().id;
    a->store.update(id, "one");
    a->signIn();
    auto b = joined();
    a->store.update(id, "two");
    a->sync();
    service.editAnswer(Route::pull, 1, [](FakeAnswer& answer) {
        nlohmann::json body = nlohmann::json::parse(answer.body);
        body["chunks"].back()["seq"] = std::numeric_limits<std::int64_t>::max() - 1;
        answer.body = body.dump();
    });
    b->sync();
    EXPECT_EQ(b->engine->lastError(), std::nullopt);
    EXPECT_LT(b->engine->documents().state.cursor, service.latestSeq(account()));

    a->store.update(id, "three");
    a->sync();
    b->sync();
    EXPECT_EQ(b->texts(), std::vector<std::string>{"three"});
    EXPECT_EQ(b->engine->documents().state.cursor, service.latestSeq(account()));
}

// An image that cannot be fetched (corrupted in storage) held every note back at every pass, and
// so did a name too long for its temporary file. Now the notes sync, the user is told which
// image is missing, and a later pass fetches it.
TEST_F(SyncLoopbackFaultTest, AnImageThatCannotBeFetchedHoldsNoNoteBack) {
    auto a = computer();
    a->signIn();
    const std::string longName = std::string(236, 'l') + ".png";
    writeFile(a->store.assetsDirectory() / "good.png", "good pixels");
    writeFile(a->store.assetsDirectory() / "bad.png", "bad pixels");
    writeFile(a->store.assetsDirectory() / longName, "long pixels");
    const Uuid id = a->first().id;
    const std::string text = "Trip\n![](assets/good.png) ![](assets/bad.png)\n";
    a->store.update(id, text);
    a->sync();
    ASSERT_EQ(a->engine->lastError(), std::nullopt);
    service.damageAsset(account(), FakeSyncService::sha256Hex("bad pixels"), "rotten");

    // B has never seen the note when the image fails: the message still names it.
    auto b = joined();
    EXPECT_EQ(b->texts(), std::vector<std::string>{text});
    EXPECT_TRUE(b->engine->lastSynced().has_value());
    EXPECT_EQ(b->engine->lastError(),
              "Could not download the image in \u201cTrip\u201d (\u201cbad.png\u201d). A download was corrupted.");
    EXPECT_EQ(readFile(b->store.assetsDirectory() / "good.png"), "good pixels");
    EXPECT_EQ(readFile(b->store.assetsDirectory() / longName), "long pixels");
    EXPECT_FALSE(std::filesystem::exists(b->store.assetsDirectory() / "bad.png"));
    bool logged = false;
    for (const auto& record : logs->records())
        logged = logged || (record.level == LogLevel::Error && record.message.find("bad.png") != std::string::npos);
    EXPECT_TRUE(logged);

    // B's own edits still go out.
    b->store.update(id, "edited on B");
    b->sync();
    a->sync();
    EXPECT_EQ(a->texts(), std::vector<std::string>{"edited on B"});

    service.damageAsset(account(), FakeSyncService::sha256Hex("bad pixels"), "bad pixels");
    b->sync();
    EXPECT_EQ(b->engine->lastError(), std::nullopt);
    EXPECT_EQ(readFile(b->store.assetsDirectory() / "bad.png"), "bad pixels");
}

// An image the service refuses stopped every later push of notes.
TEST_F(SyncLoopbackFaultTest, AnImageTheServiceRefusesHoldsNoNotePushBack) {
    auto a = computer();
    a->signIn();
    auto b = joined();
    writeFile(a->store.assetsDirectory() / "huge.png", "pretend this is huge");
    service.failRequest(Route::assetPrepare, 1, 413, R"({"error":"too_large","message":"The image is too large."})");
    a->store.update(a->first().id, "pushed all the same");
    a->sync();
    EXPECT_EQ(a->engine->lastError(), "Could not upload the image \u201chuge.png\u201d. The image is too large.");
    b->sync();
    EXPECT_EQ(b->texts(), std::vector<std::string>{"pushed all the same"});

    // Tried again at the next pass.
    a->sync();
    EXPECT_EQ(a->engine->lastError(), std::nullopt);
    b->sync();
    EXPECT_EQ(readFile(b->store.assetsDirectory() / "huge.png"), "pretend this is huge");
}

// Two hand-placed files of one name: the listed one wins everywhere, and the other is kept
// beside it, and reaches every computer too.
TEST_P(SyncLoopbackStoresTest, TwoImagesOfOneNameEndTheSameOnEveryComputer) {
    auto a = computer();
    a->signIn();
    auto b = joined();
    writeFile(a->store.assetsDirectory() / "photo.png", "A's photo");
    writeFile(b->store.assetsDirectory() / "photo.png", "B's photo");
    a->sync();
    b->sync();
    a->sync();
    const std::string keptAs = "photo (" + FakeSyncService::sha256Hex("B's photo").substr(0, 8) + ").png";
    for (auto* each : {a.get(), b.get()}) {
        EXPECT_EQ(readFile(each->store.assetsDirectory() / "photo.png"), "A's photo");
        EXPECT_EQ(readFile(each->store.assetsDirectory() / keptAs), "B's photo");
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
    }
    bool logged = false;
    for (const auto& record : logs->records())
        logged = logged || (record.message.find("photo.png") != std::string::npos &&
                            record.message.find(keptAs) != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(SyncLoopbackFaultTest, StopAndStartWhileARequestIsHeldLoseNoEdit) {
    auto a = computer();
    a->store.update(a->first().id, "first");
    a->signIn();
    auto b = joined();
    const Uuid id = a->first().id;

    // The next pull of anyone waits until released.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> holding = false;
    service.setBeforeHandling([&](const RecordedRequest& request) {
        if (request.route != Route::pull) return;
        std::unique_lock lock(mutex);
        holding = true;
        released.wait(lock, [&] { return open; });
    });
    b->store.update(id, "first, edited on B");
    b->engine->syncNow();
    b->clock.advance(0);
    QElapsedTimer timer;
    timer.start();
    while (!holding && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(holding.load());
    b->engine->stop();
    EXPECT_FALSE(b->engine->isSyncing());
    b->store.update(id, "first, edited on B twice");
    b->engine->start(b->api, account());
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    b->settle();
    service.setBeforeHandling({});
    b->sync();
    a->sync();
    EXPECT_EQ(a->texts(), std::vector<std::string>{"first, edited on B twice"});
    EXPECT_EQ(b->texts(), std::vector<std::string>{"first, edited on B twice"});
}

TEST_P(SyncLoopbackTest, DamagedSyncFilesTrashNothingAndDoubleNoText) {
    auto a = computer();
    a->store.update(a->first().id, "alpha");
    a->store.appendNote("beta");
    a->signIn();
    auto b = joined();
    const Uuid alpha = a->first().id;

    b->engine->stop();
    writeFile(b->syncFolder() / "workspace.plait", "damaged");
    writeFile(b->syncFolder() / "notes" / (alpha.string() + ".plait"), "damaged too");
    b->restart();
    b->engine->start(b->api, account());
    b->settle();
    b->sync();
    a->sync();
    const std::vector<std::string> expected = {"alpha", "beta"};
    EXPECT_EQ(b->texts(), expected);
    EXPECT_EQ(a->texts(), expected);
    EXPECT_EQ(b->engine->lastError(), std::nullopt);
}

TEST_P(SyncLoopbackTest, ANoteBeingComposedIsMergedOnlyOnceComposingEnds) {
    auto a = computer();
    a->store.update(a->first().id, "draft");
    a->signIn();
    auto b = joined();
    const Uuid id = a->first().id;

    b->host.composing.insert(id);
    a->store.update(id, "draft from A");
    a->sync();
    b->store.update(id, "B's draft");
    b->sync();
    EXPECT_EQ(b->texts(), std::vector<std::string>{"B's draft"});
    b->host.composing.clear();
    b->sync();
    a->sync();
    EXPECT_EQ(b->texts(), a->texts());
    const std::string merged = b->texts().front();
    EXPECT_NE(merged.find("A"), std::string::npos);
    EXPECT_NE(merged.find("B's"), std::string::npos);
}

TEST_P(SyncLoopbackTest, RootMapsAPeerReplacesKeepEveryTabCloseTitleAndImage) {
    auto a = computer();
    const Uuid one = a->first().id;
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += "pixels";
    writeFile(a->store.assetsDirectory() / "pasted.png", png);
    a->store.update(one, "one ![](assets/pasted.png)");
    const Uuid two = a->store.appendNote("two").id;
    const Uuid three = a->store.appendNote("three").id;
    const Uuid gone = a->store.appendNote("closed before").id;
    a->signIn();
    a->store.close(gone);
    a->sync();
    auto b = joined();

    // Every root map replaced by an empty one, in one well-formed change.
    plantChange(*a, "workspace", "workspace", [](inkslate::plait::Document& doc) {
        for (const char* key : {"positions", "titles", "closed", "assets"})
            ASSERT_TRUE(doc.putObject(inkslate::plait::ObjId::ROOT(), key, inkslate::plait::ObjType::Map).has_value());
    });
    a->sync();
    b->sync();
    a->sync();
    // The launch that read the new, empty maps.
    b->restart();
    b->sync();
    a->restart();
    a->sync();
    auto c = joined();

    const std::vector<Uuid> expected = {one, two, three};
    for (auto* each : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(each->order(), expected);
        EXPECT_EQ(each->texts(), (std::vector<std::string>{"one ![](assets/pasted.png)", "two", "three"}));
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
        // What is read and written is what the document shows.
        WorkspaceDoc& workspace = each->engine->documents().workspace();
        EXPECT_EQ(requireObject(workspace.doc(), "positions", inkslate::plait::ObjType::Map).value(), workspace.positionsID());
        EXPECT_EQ(requireObject(workspace.doc(), "assets", inkslate::plait::ObjType::Map).value(), workspace.assetsID());
        EXPECT_TRUE(workspace.closedIDs().contains(gone));
        EXPECT_EQ(ImageAssets::recordsOf(workspace).size(), 1u);
    }
    EXPECT_EQ(readFile(c->store.assetsDirectory() / "pasted.png"), png);
    EXPECT_EQ(service.requests(Route::assetCommit).size(), 1u);
}

TEST_P(SyncLoopbackTest, ANoteLeavesOnlyByItsOwnCloseEntry) {
    auto a = computer();
    const Uuid one = a->first().id;
    a->store.update(one, "one");
    const Uuid two = a->store.appendNote("two").id;
    const Uuid three = a->store.appendNote("three").id;
    const Uuid four = a->store.appendNote("four").id;
    a->signIn();
    auto b = joined();

    // A peer drops the position of one note and writes one that is not text for another.
    plantChange(*a, "workspace", "workspace", [&](inkslate::plait::Document& doc) {
        const inkslate::plait::ObjId positions = requireObject(doc, "positions", inkslate::plait::ObjType::Map).value();
        ASSERT_TRUE(doc.delete_(positions, two.string()).has_value());
        ASSERT_TRUE(doc.put(positions, three.string(), inkslate::plait::ScalarValue::Int(7)).has_value());
    });
    b->store.update(two, "two, edited on B");
    a->sync();
    b->sync();
    a->sync();
    b->sync();
    auto c = joined();

    const std::vector<Uuid> expected = {one, two, three, four};
    const std::vector<std::string> texts = {"one", "two, edited on B", "three", "four"};
    for (auto* each : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(each->order(), expected);
        EXPECT_EQ(each->texts(), texts);
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
        EXPECT_EQ(each->engine->documents().workspace().visibleOrder(), expected);
    }
}

TEST_P(SyncLoopbackTest, ATabPlacedBetweenTwoTabsWithOneKeyStaysWhereItWasPut) {
    auto a = computer();
    const Uuid first = a->first().id;
    a->store.update(first, "first");
    a->signIn();
    auto b = joined();

    // Each computer adds two tabs at the end before they sync: two pairs of equal keys.
    const Uuid a1 = a->store.appendNote("a1").id;
    const Uuid a2 = a->store.appendNote("a2").id;
    const Uuid b1 = b->store.appendNote("b1").id;
    const Uuid b2 = b->store.appendNote("b2").id;
    a->sync();
    b->sync();
    a->sync();
    const std::vector<Uuid> tied = a->order();
    ASSERT_EQ(b->order(), tied);
    WorkspaceDoc& workspace = a->engine->documents().workspace();
    auto positions = keyedByNoteID(workspace.stringEntries(workspace.positionsID()));
    ASSERT_EQ(positions.at(a1), positions.at(b1));
    ASSERT_EQ(positions.at(a2), positions.at(b2));
    ASSERT_EQ(tied.size(), 5u);

    // On A a new tab goes between the first pair.
    const Uuid added = a->store.appendNote("added").id;
    a->store.move(added, 2);
    a->sync();
    b->sync();
    const std::vector<Uuid> withNew = {first, tied[1], added, tied[2], tied[3], tied[4]};
    EXPECT_EQ(a->order(), withNew);
    EXPECT_EQ(b->order(), withNew);

    // On B the first tab moves between the second pair.
    b->store.move(first, 4);
    b->sync();
    a->sync();
    const std::vector<Uuid> moved = {tied[1], added, tied[2], tied[3], first, tied[4]};
    for (auto* each : {a.get(), b.get()}) {
        EXPECT_EQ(each->order(), moved);
        EXPECT_EQ(each->engine->documents().workspace().visibleOrder(), moved);
    }
}

TEST_P(SyncLoopbackTest, ANoteWhoseTextObjectAPeerReplacedShowsItAndLosesNoLocalEdit) {
    auto a = computer();
    const Uuid id = a->first().id;
    a->store.update(id, "shared text");
    a->signIn();
    auto b = joined();

    plantChange(*a, id.string(), "note", [](inkslate::plait::Document& doc) {
        auto text = doc.putObject(inkslate::plait::ObjId::ROOT(), "text", inkslate::plait::ObjType::Text);
        ASSERT_TRUE(text.has_value());
        ASSERT_TRUE(doc.updateText(*text, "replaced by a peer").has_value());
    });
    // B edits the note before it hears of the new object.
    b->store.update(id, "shared text, edited on B");
    a->sync();
    EXPECT_EQ(a->texts(), std::vector<std::string>{"replaced by a peer"});
    b->sync();
    a->sync();
    const std::vector<std::string> expected = {"replaced by a peer", "shared text, edited on B"};
    EXPECT_EQ(b->texts(), expected);
    EXPECT_EQ(a->texts(), expected);

    // Edits of the new object travel both ways, also after a launch.
    b->restart();
    b->store.update(id, "replaced by a peer, edited on B");
    a->store.update(id, "A: replaced by a peer");
    b->sync();
    a->sync();
    b->sync();
    for (auto* each : {a.get(), b.get()}) {
        EXPECT_EQ(each->texts(), (std::vector<std::string>{"A: replaced by a peer, edited on B", "shared text, edited on B"}));
        EXPECT_EQ(each->engine->lastError(), std::nullopt);
        expectBaseMatchesText(*each);
    }
}

INSTANTIATE_TEST_SUITE_P(OnService, SyncLoopbackTest, ::testing::Values(StoreBackend::sqlite), backendTestName);
INSTANTIATE_TEST_SUITE_P(OnService, SyncLoopbackStoresTest,
                         ::testing::Values(StoreBackend::sqlite, StoreBackend::postgres), backendTestName);

}  // namespace
