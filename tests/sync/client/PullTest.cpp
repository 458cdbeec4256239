/*
 * Runs the sync client's pull against a service on this machine and checks both what it returns
 * and which requests it made to get there. A test usually stores chunks, installs a fault, an
 * edited answer or a hook, runs one pull, then compares the page with the recorded requests. Those
 * counts carry much of the meaning: a pull fetches a page and then downloads each chunk it lists,
 * so a second page request reveals a retry. Hooks run inside the service while the pull is in
 * progress and share local variables with the test body.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QTcpServer>

#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;
using nlohmann::json;

namespace {

const std::string note = "0C6A2E7B-1D1B-4A49-9D7E-7D5F1C0F1A01";

class PullTest : public SyncServiceTest {};
class PullOnServiceTest : public RealSyncServiceTest {};

}  // namespace

TEST_F(PullOnServiceTest, ReturnsOnePageOfCheckedChunksInTheServicesOrder) {
    service.addChunk(accountID, note, "note", false, "first");
    service.addChunk(accountID, "workspace", "workspace", true, "second");
    service.addChunk(accountID, note, "attachment", false, "third");  // a kind this client does not know
    service.addChunk(accountID, note, "note", false, "fourth");

    // The service numbers chunks from 1 in the order they were added. Chunk 3 has the unknown kind
    // and is left out of the result, so the sequence numbers below go 1, 2, 4 without failing the
    // page.
    auto page = run(api().pull(0));
    ASSERT_TRUE(page.has_value()) << page.error().description();
    ASSERT_EQ(page->chunks.size(), 3u);
    EXPECT_EQ(page->chunks[0], (IncomingChunk{1, note, DocType::note, false, "first"}));
    EXPECT_EQ(page->chunks[1], (IncomingChunk{2, "workspace", DocType::workspace, true, "second"}));
    EXPECT_EQ(page->chunks[2], (IncomingChunk{4, note, DocType::note, false, "fourth"}));
    EXPECT_EQ(page->latestSeq, 4);
    EXPECT_FALSE(page->hasMore);
    EXPECT_EQ(service.requests(Route::blobGet).size(), 4u);  // the unknown kind was fetched and checked too

    // The since value is exclusive: asking from 2 leaves chunks 3 and 4, and 3 is again dropped
    // for its kind, so only 4 comes back.
    auto rest = run(api().pull(2));
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(service.requests(Route::pull).back().target, "/api/sync/pull?since=2&limit=200");
    ASSERT_EQ(rest->chunks.size(), 1u);
    EXPECT_EQ(rest->chunks[0].seq, 4);
}

TEST_F(PullOnServiceTest, ChunksOfDocumentIdsTheEngineCannotUseAreHandedOnAsSent) {
    // The same id as the shared note in lower case. The comparison is by exact text, so a client
    // that normalised ids or dropped odd ones would fail here.
    const std::string lower = "0c6a2e7b-1d1b-4a49-9d7e-7d5f1c0f1a01";
    service.addChunk(accountID, lower, "note", false, "lower");
    service.addChunk(accountID, "not a document", "note", false, "odd");
    service.addChunk(accountID, note, "note", false, "fine");
    auto page = run(api().pull(0));
    ASSERT_TRUE(page.has_value()) << page.error().description();
    ASSERT_EQ(page->chunks.size(), 3u);
    EXPECT_EQ(page->chunks[0], (IncomingChunk{1, lower, DocType::note, false, "lower"}));
    EXPECT_EQ(page->chunks[1], (IncomingChunk{2, "not a document", DocType::note, false, "odd"}));
    EXPECT_EQ(page->chunks[2], (IncomingChunk{3, note, DocType::note, false, "fine"}));
}

TEST_F(PullTest, AServiceNobodyAnswersForReadsAsASentence) {
    // Listening without naming a port lets the system pick a free one. The port must be read
    // before the close, because a closed listener no longer reports it; afterwards a connection to
    // that address is refused.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QUrl closed("http://127.0.0.1:" + QString::number(listener.serverPort()) + "/");
    listener.close();
    auto page = run(HTTPSyncAPI(closed, token, session).pull(0));
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().description(), "Could not connect to the sync server. Connection refused.");
}

TEST_F(PullTest, PassesPagingOnUnchangedAndNeverAsksForMore) {
    // One chunk more than the page limit of 200, so the first page is full and one chunk stays
    // behind. latestSeq is then 201, the newest chunk stored, and not 200, the last one on the
    // page.
    for (int i = 0; i < 201; ++i) service.addChunk(accountID, "workspace", "workspace", false, "c" + std::to_string(i));
    auto page = run(api().pull(0));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->chunks.size(), 200u);
    EXPECT_TRUE(page->hasMore);
    EXPECT_EQ(page->latestSeq, 201);

    // An empty page that claims more: no download, no second request.
    service.clearRequests();
    // The claimed latestSeq of 9 lies below the 500 asked for. The client hands it on as it came
    // instead of comparing the two.
    service.editAnswer(Route::pull, 1, [](FakeAnswer& answer) { answer.body = R"({"chunks":[],"latestSeq":9,"hasMore":true})"; });
    auto empty = run(api().pull(500));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->chunks.empty());
    EXPECT_TRUE(empty->hasMore);
    EXPECT_EQ(empty->latestSeq, 9);
    // Counts requests on every route, so it rules out downloads as well as a second page.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(PullTest, ExpiredOrMissingDownloadsGetOneNewPage) {
    service.addChunk(accountID, note, "note", false, "first");

    // The addresses expire between the page and its downloads: a new page brings new ones.
    bool expired = false;
    // The flag limits the expiry to the first download. Without it the second page's addresses
    // would expire too, and the pull would fail after its single retry.
    service.setBeforeHandling([&](const RecordedRequest& request) {
        if (request.route == Route::blobGet && !expired) {
            expired = true;
            service.expireAddresses();
        }
    });
    auto page = run(api().pull(0));
    ASSERT_TRUE(page.has_value()) << page.error().description();
    EXPECT_EQ(page->chunks.at(0).data, "first");
    EXPECT_EQ(service.requests(Route::pull).size(), 2u);
    // The hook refers to a local variable of this test, so it is taken out before the table below
    // sends more downloads.
    service.setBeforeHandling(nullptr);

    struct Case {
        Route route;
        int status;
        // The error reported when the retry meets the same fault; after a single fault the pull
        // succeeds and this is not used.
        SyncError secondError;
    };
    // A failed download is reported in a sentence the client builds from the status. The pull row
    // expects an empty message, as the injected failure is given no body to take one from.
    const Case cases[] = {
        {Route::blobGet, 403, SyncError::server(403, "Download failed (403).")},
        {Route::blobGet, 404, SyncError::server(404, "Download failed (404).")},
        {Route::pull, 404, SyncError::server(404, "")},
    };
    // Each fault is tried twice. Hitting only the first request, it is absorbed by a new page;
    // hitting the first and second, it surfaces as the error. Both runs make exactly two page
    // requests, so the retry happens once and not in a loop.
    for (const auto& c : cases) {
        service.clearRequests();
        service.failRequest(c.route, 1, c.status);
        ASSERT_TRUE(run(api().pull(0)).has_value());
        EXPECT_EQ(service.requests(Route::pull).size(), 2u);

        service.clearRequests();
        service.failRequest(c.route, 1, c.status);
        service.failRequest(c.route, 2, c.status);
        auto failed = run(api().pull(0));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), SyncFailure(c.secondError));
        EXPECT_EQ(service.requests(Route::pull).size(), 2u);
    }
}

// The same on the real service, whose addresses live a second here: the first download waits
// until its address has expired, and the new page's addresses are good.
TEST(PullExpiryOnServiceTest, AnAddressThatExpiredBeforeItsDownloadGetsOneNewPage) {
    // A plain test without a fixture, because the service needs its own options. The application,
    // service, token and session are therefore set up by hand.
    qtTestApp();
    RunningSyncService::Options options;
    options.transferAddressLifetime = std::chrono::seconds(1);
    RealSyncService service(options);
    const FakeIdentity alice{"google-alice", "alice@example.com", "Alice"};
    const std::string token = service.openSession(alice);
    service.addChunk(service.accountID(alice), note, "note", false, "first");

    bool expired = false;
    service.setBeforeHandling([&](const RecordedRequest& request) {
        // Only the first download waits. The retry's download passes straight through, while its
        // new address is still valid.
        if (request.route != Route::blobGet || expired) return;
        expired = true;
        const auto at = request.target.find("expires=");
        // A failing assertion here leaves only this lambda; the pull itself carries on.
        ASSERT_NE(at, std::string::npos) << request.target;
        // The 8 skips the length of "expires=". The number parser stops at the first character
        // that is not a digit, so parameters after it do no harm.
        const std::int64_t expiresAt = std::stoll(request.target.substr(at + 8));
        // The loop runs through the whole second of expiry: with expiresAt 100 it ends once the
        // clock reads 101. The address is then past its time whether or not the service still
        // honours it during second 100.
        while (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() <= expiresAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    auto session = std::make_shared<HttpSession>();
    auto page = run(HTTPSyncAPI(QUrl(QString::fromStdString(service.baseURL())), token, session).pull(0));
    ASSERT_TRUE(page.has_value()) << page.error().description();
    EXPECT_EQ(page->chunks.at(0).data, "first");
    EXPECT_EQ(service.requests(Route::pull).size(), 2u);
    // One download refused for its expired address and one that succeeded from the new page.
    EXPECT_EQ(service.requests(Route::blobGet).size(), 2u);
}

TEST_F(PullTest, OtherFailuresAreNotRetried) {
    service.addChunk(accountID, note, "note", false, "first");
    struct Case {
        std::function<void()> inject;
        SyncFailure expected;
    };
    // The route decides what a 401 means: from pull it is the unauthorized error, from a download
    // an ordinary server error with its status. None of these rows leads to a second page, unlike
    // a download's 403 or 404.
    const Case cases[] = {
        {[&] { service.corruptDownload(1); }, SyncError::integrity()},
        {[&] { service.failRequest(Route::blobGet, 1, 500); }, SyncError::server(500, "Download failed (500).")},
        {[&] { service.failRequest(Route::blobGet, 1, 401); }, SyncError::server(401, "Download failed (401).")},
        {[&] { service.failRequest(Route::pull, 1, 401); }, SyncError::unauthorized()},
        {[&] { service.removeFromAnswer(Route::pull, 1, "/hasMore"); }, SyncError::invalidResponse()},
        {[&] { service.editAnswer(Route::pull, 1, [](FakeAnswer& a) {
               json body = json::parse(a.body);
               // A number sent as text is refused, not converted.
               body["latestSeq"] = "1";
               a.body = body.dump();
           }); },
         SyncError::invalidResponse()},
        {[&] { service.editAnswer(Route::pull, 1, [](FakeAnswer& a) {
               json body = json::parse(a.body);
               body["chunks"][0]["url"] = "file:///etc/passwd";
               a.body = body.dump();
           }); },
         SyncError::invalidResponse()},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        c.inject();
        auto page = run(api().pull(0));
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), c.expected);
        EXPECT_EQ(service.requests(Route::pull).size(), 1u);
    }
}

TEST_F(PullTest, DownloadsSixAtATimeAndKeepsOrderWhenLaterOnesFinishFirst) {
    // More than two rounds of six, so new downloads must start while older ones are still held.
    // The number given on arrival need not equal the chunk's index.
    constexpr int total = 13;
    for (int i = 0; i < total; ++i) service.addChunk(accountID, note, "note", false, "chunk " + std::to_string(i));

    // The service holds downloads until six wait (or all have come), then answers the
    // newest first.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> waiting;
    int arrived = 0;
    bool stuck = false;
    service.setBeforeHandling([&](const RecordedRequest& request) {
        if (request.route != Route::blobGet) return;
        // Several downloads are handled at once, so the lock guards the list, the counter and the
        // flag. Waiting releases it, which lets the next request in.
        std::unique_lock lock(mutex);
        const int me = arrived++;
        waiting.push_back(me);
        changed.notify_all();
        // Arrivals 0 to 5 fill the list and 5 goes first; 6 takes the free place and goes next,
        // and so on up to 12. Then all have arrived and the rest drain as 4, 3, 2, 1, 0. A client
        // that waited for a whole group of six before starting more would stall with five held,
        // and the time limit turns that into a failure instead of a hang.
        bool released = changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return (waiting.size() == 6 || arrived == total) && waiting.back() == me;
        });
        if (!released) stuck = true;
        std::erase(waiting, me);
        // Removing this entry may make an already waiting download the newest, so the others must
        // check their condition again.
        changed.notify_all();
    });

    auto page = run(api().pull(0));
    service.setBeforeHandling(nullptr);
    EXPECT_FALSE(stuck);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->chunks.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        EXPECT_EQ(page->chunks[i].seq, i + 1);
        EXPECT_EQ(page->chunks[i].data.toStdString(), "chunk " + std::to_string(i));
    }
    EXPECT_EQ(service.maxConcurrentTransfers(), 6);
}
