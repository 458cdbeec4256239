/*
 * Uploads and downloads of assets are driven through the HTTP client and judged twice: by the
 * results the caller gets and by the requests the service logged. An upload first asks which
 * digests are wanted, then puts those bytes, then commits them; a download first asks for
 * addresses, then fetches from them. Tests that inject failures or altered answers use the
 * in-memory double, while the others run on the real service. Clearing the request log leaves
 * stored assets in place, which lets one test make a second call against a service that already
 * holds them.
 */
#include <gtest/gtest.h>

#include "sync/client/Sha256.h"
#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;
using nlohmann::json;

namespace {

constexpr std::int64_t anyAsset = 1 << 20;

// One fixture body serves both services; the aliases below choose which one a test gets, and a
// test's source reads the same for either.
template <typename Service>
class AssetsTestOn : public SyncServiceTestOn<Service> {
protected:
    // The digest is computed from the very bytes sent, so an upload made here always matches its
    // digest. A test that wants a mismatch has to change the data afterwards.
    static AssetUpload asset(const std::string& bytes, const std::string& type = "image/png") {
        QByteArray data = QByteArray::fromStdString(bytes);
        return AssetUpload{sha256Hex(data), type, data};
    }
    // Keeps the order of the entries, so comparing the result also checks the order in which the
    // client listed them.
    static std::vector<std::string> digestsOf(const json& assets) {
        std::vector<std::string> digests;
        for (const auto& entry : assets) digests.push_back(entry["sha256"]);
        return digests;
    }
};
using AssetsTest = AssetsTestOn<FakeSyncService>;
// The real service behind its recording proxy. Tests of the exact upload fields stay on the
// double, whose answers ask for a field of its own.
using AssetsOnServiceTest = AssetsTestOn<RealSyncService>;

}  // namespace

// An empty list still sends the prepare request, and a log of exactly one request shows that no
// commit follows it.
TEST_F(AssetsOnServiceTest, UploadingNothingOnlyAsks) {
    ASSERT_TRUE(run(api().uploadAssets({})).has_value());
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].route, Route::assetPrepare);
    EXPECT_EQ(requests[0].body, R"({"assets":[]})");
}

TEST_F(AssetsTest, UploadsAndCommitsExactlyWhatTheServiceAsksFor) {
    const auto a = asset("png one"), b = asset("png two", "image/jpeg"), c = asset("png three");
    // Seeding b in advance makes the service want only a and c, although the client asks about all
    // three.
    service.addAsset(accountID, "png two", "image/jpeg");

    ASSERT_TRUE(run(api().uploadAssets({a, b, c})).has_value());
    const json prepare = json::parse(service.requests(Route::assetPrepare).at(0).body)["assets"];
    // Entries are asked about in the caller's order, so index 1 is b; its size is 7 because "png
    // two" has seven bytes.
    EXPECT_EQ(prepare[1], (json{{"sha256", b.sha256}, {"size", 7}, {"contentType", "image/jpeg"}}));
    auto puts = service.requests(Route::blobPut);
    ASSERT_EQ(puts.size(), 2u);
    for (const auto& put : puts) {  // the service asked for one field only; nothing of ours is added
        EXPECT_TRUE(put.hasHeader("x-fake-checksum"));
        EXPECT_FALSE(put.hasHeader("Content-Type"));
        EXPECT_FALSE(put.hasHeader("Authorization"));
    }
    const json commit = json::parse(service.requests(Route::assetCommit).at(0).body)["assets"];
    // The commit names only what was uploaded, still in the caller's order: b is left out because
    // it was already held.
    EXPECT_EQ(digestsOf(commit), (std::vector<std::string>{a.sha256, c.sha256}));
    // Three in total: the seeded b plus the committed a and c.
    EXPECT_EQ(service.assets(accountID).size(), 3u);

    // Everything held already: no upload and no commit.
    service.clearRequests();
    ASSERT_TRUE(run(api().uploadAssets({a, b})).has_value());
    // The single request is the prepare, since its answer asks for nothing.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(AssetsOnServiceTest, TwoAssetsWithOneDigestUploadTheFirstOnesBytes) {
    AssetUpload first = asset("the real bytes");
    // Copying before the data is replaced leaves both entries with the digest of "the real bytes".
    // Only the first is consistent with it, so a client that kept the last duplicate would send
    // the wrong bytes.
    AssetUpload second = first;
    second.data = "other bytes";  // the service would refuse these under that digest
    ASSERT_TRUE(run(api().uploadAssets({first, second})).has_value());
    auto puts = service.requests(Route::blobPut);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, "the real bytes");
}

TEST_F(AssetsTest, AnAssetTheServiceDidNotRecordFailsTheUpload) {
    // Two assets are committed but the answer loses one entry, so a successful status is not
    // enough: each asset has to be confirmed in the answer.
    service.removeFromAnswer(Route::assetCommit, 1, "/committed/0");
    auto result = run(api().uploadAssets({asset("one"), asset("two")}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(SyncError::invalidResponse()));

    // Now the whole list is gone instead of one entry. The asset is a new one because an asset
    // already held would need no commit, and the edited answer would never be reached.
    service.removeFromAnswer(Route::assetCommit, 1, "/committed");
    result = run(api().uploadAssets({asset("three")}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(SyncError::invalidResponse()));
}

TEST_F(AssetsTest, AFailedUploadCommitsNothing) {
    // The put is refused, so the call has to end before its commit step. The caller gets the
    // status both as a number and inside the message.
    service.failRequest(Route::blobPut, 1, 503);
    auto result = run(api().uploadAssets({asset("one")}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(SyncError::server(503, "Upload failed (503).")));
    EXPECT_TRUE(service.requests(Route::assetCommit).empty());
    EXPECT_TRUE(service.assets(accountID).empty());
}

TEST_F(AssetsOnServiceTest, DownloadsInAddressBatchesOfTwoHundred) {
    // Unlike an upload of nothing, a download of nothing sends no request at all.
    EXPECT_TRUE(run(api().downloadAssets({}, anyAsset)).value().empty());
    EXPECT_TRUE(service.requests().empty());

    std::vector<std::string> hashes;
    for (int i = 0; i < 450; ++i) hashes.push_back(sha256Hex(QByteArray::number(i)));
    // Three placeholder digests are replaced by real ones, one per batch: with batches of 200,
    // index 0 falls in the first, 250 in the second and 449 in the third. A batch that was dropped
    // would therefore lose an asset.
    hashes[0] = service.addAsset(accountID, "first", "image/png");
    hashes[250] = service.addAsset(accountID, "middle", "image/png");
    hashes[449] = service.addAsset(accountID, "last", "image/png");

    auto result = run(api().downloadAssets(hashes, anyAsset));
    ASSERT_TRUE(result.has_value()) << result.error().description();
    auto requests = service.requests(Route::downloadURLs);
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& request : requests) sizes.push_back(json::parse(request.body)["hashes"].size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    // Index 250 is entry 250 - 200 = 50 of the second batch, so digests keep the caller's order
    // across batches.
    EXPECT_EQ(json::parse(requests[1].body)["hashes"][50], hashes[250]);

    // Fetches go to the addresses the service handed out, and must not carry the bearer token or
    // the headers the client puts on its API calls.
    for (const auto& get : service.requests(Route::blobGet)) {
        EXPECT_FALSE(get.hasHeader("Authorization"));
        EXPECT_NE(get.header("Accept"), "application/json");
        EXPECT_NE(get.header("User-Agent"), HTTPSyncAPI::userAgent());
    }

    // Digests the service has nothing for are simply missing.
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ(result->at(hashes[0]), "first");
    EXPECT_EQ(result->at(hashes[250]), "middle");
    EXPECT_EQ(result->at(hashes[449]), "last");
}

TEST_F(AssetsTest, DownloadFailuresFailTheWholeCall) {
    const std::string one = service.addAsset(accountID, "one", "image/png");
    const std::string two = service.addAsset(accountID, "two", "image/png");
    // The fault is stored as a function so that it is set up just before its own call; setting up
    // all of them while the table is built would mix the cases.
    struct Case {
        std::function<void()> inject;
        SyncFailure expected;
    };
    const Case cases[] = {
        {[&] { service.corruptDownload(2); }, SyncError::integrity()},
        {[&] { service.failRequest(Route::blobGet, 1, 403); }, SyncError::server(403, "Download failed (403).")},
        {[&] { service.editAnswer(Route::downloadURLs, 1, [](FakeAnswer& a) { a.body = R"({"urls":{"x":"not an address"}})"; }); },
         SyncError::invalidResponse()},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        c.inject();
        auto result = run(api().downloadAssets({one, two}, anyAsset));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        // One address request per case shows that a failed fetch does not make the client ask for
        // new addresses and start over.
        EXPECT_EQ(service.requests(Route::downloadURLs).size(), 1u);  // nothing retried
    }
}
