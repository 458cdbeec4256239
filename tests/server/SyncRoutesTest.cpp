#include "tests/server/ServiceHarness.h"

#include "tests/server/support/PostgresCluster.h"

#include <gtest/gtest.h>

namespace inkslate::test {
namespace {

using nlohmann::json;

struct Chunk {
    Chunk(std::string id, std::string docId, std::string bytes, bool isSnapshot = false,
          std::optional<std::int64_t> supersedesUpTo = std::nullopt)
        : id(std::move(id)),
          docId(std::move(docId)),
          bytes(std::move(bytes)),
          isSnapshot(isSnapshot),
          supersedesUpTo(supersedesUpTo) {}

    std::string id;
    std::string docId;
    std::string bytes;
    bool isSnapshot = false;
    std::optional<std::int64_t> supersedesUpTo;

    json prepareEntry() const {
        return {{"clientChunkId", id}, {"docId", docId}, {"size", bytes.size()}, {"sha256", sha256Hex(bytes)}};
    }
    json commitEntry() const {
        json entry{{"clientChunkId", id},      {"docId", docId},       {"docType", "note"},
                   {"isSnapshot", isSnapshot}, {"size", bytes.size()}, {"sha256", sha256Hex(bytes)}};
        if (supersedesUpTo) entry["supersedesUpTo"] = *supersedesUpTo;
        return entry;
    }
};

std::string uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

json body(const httplib::Result& result) {
    return json::parse(result->body);
}

class SyncRoutesTest : public ::testing::TestWithParam<std::string> {
protected:
    ServiceHarness harness{GetParam()};

    // Prepares, uploads whatever the service asks for, and commits; answers the commit's answer.
    httplib::Result push(const std::string& token, const std::vector<Chunk>& chunks) {
        json prepare{{"chunks", json::array()}}, commit{{"chunks", json::array()}};
        for (const Chunk& chunk : chunks) {
            prepare["chunks"].push_back(chunk.prepareEntry());
            commit["chunks"].push_back(chunk.commitEntry());
        }
        auto prepared = harness.postJson("/api/sync/prepare", prepare, token);
        EXPECT_EQ(prepared->status, 200);
        const json answer = body(prepared);
        for (const auto& upload : answer["uploads"]) {
            const Chunk* chunk = nullptr;
            for (const Chunk& c : chunks) {
                if (c.id == upload["clientChunkId"]) chunk = &c;
            }
            EXPECT_EQ(harness.put(upload["url"], chunk->bytes)->status, 200);
        }
        return harness.postJson("/api/sync/commit", commit, token);
    }

    json pull(const std::string& token, const std::string& query = "since=0&limit=200") {
        auto answer = harness.get("/api/sync/pull?" + query, token);
        EXPECT_EQ(answer->status, 200);
        return body(answer);
    }
};

TEST_P(SyncRoutesTest, SignInAnswersTheAccountAndSignOutEndsTheSession) {
    const std::string nonce = "n-1";
    auto answer = harness.signInWith(harness.provider.sign(harness.claims("alice", nonce)), nonce);
    ASSERT_EQ(answer->status, 200);
    const json user = body(answer)["user"];
    EXPECT_FALSE(user["id"].get<std::string>().empty());
    EXPECT_EQ(user["email"], "alice@example.com");
    EXPECT_EQ(user["name"], "Person alice");
    const std::string token = answer->get_header_value("set-auth-token");
    EXPECT_EQ(token.size(), 64u);
    // Only the token's digest is kept.
    auto stored = harness.store->sessionAccount(sha256Hex(token));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->id, user["id"]);

    // The same person signing in again, from a computer with a very long name, is the same
    // account with a session of its own.
    const std::string longNonce = "n-2";
    json longName{
        {"provider", "google"},
        {"idToken", {{"token", harness.provider.sign(harness.claims("alice", longNonce))}, {"nonce", longNonce}}},
        {"additionalData", {{"deviceName", std::string(1000, 'x') + "\u00e9"}}}};
    auto again = harness.client().Post("/api/auth/sign-in/social", longName.dump(), "application/json");
    ASSERT_EQ(again->status, 200);
    EXPECT_EQ(body(again)["user"]["id"], user["id"]);
    const std::string second = again->get_header_value("set-auth-token");
    EXPECT_NE(second, token);
    EXPECT_EQ(harness.get("/api/sync/pull", token)->status, 200);
    EXPECT_EQ(harness.postJson("/api/auth/sign-out", json::object(), token)->status, 200);
    EXPECT_EQ(harness.get("/api/sync/pull", token)->status, 401);
    EXPECT_EQ(harness.postJson("/api/auth/sign-out", json::object(), token)->status, 401);
    EXPECT_EQ(harness.get("/api/sync/pull", second)->status, 200);
}

TEST_P(SyncRoutesTest, PushedChunksArePulledInSequenceWithTheirBytes) {
    const std::string token = harness.signIn("alice");
    std::vector<Chunk> chunks{
        {uuid(1), "doc-a", "first change"}, {uuid(2), "doc-b", "second change"}, {uuid(3), "doc-a", "third change"}};
    auto committed = push(token, chunks);
    ASSERT_EQ(committed->status, 200);
    const json results = body(committed)["results"];
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i]["clientChunkId"], chunks[i].id);
        EXPECT_EQ(results[i]["seq"], i + 1);
    }

    // A retried commit answers the numbers of the first one and adds nothing.
    json again{{"chunks", json::array({chunks[0].commitEntry(), chunks[1].commitEntry()})}};
    auto retried = harness.postJson("/api/sync/commit", again, token);
    ASSERT_EQ(retried->status, 200);
    EXPECT_EQ(body(retried)["results"][1]["seq"], 2);

    json page = pull(token);
    EXPECT_EQ(page["latestSeq"], 3);
    EXPECT_EQ(page["hasMore"], false);
    ASSERT_EQ(page["chunks"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const json& chunk = page["chunks"][i];
        EXPECT_EQ(chunk["seq"], i + 1);
        EXPECT_EQ(chunk["docId"], chunks[i].docId);
        EXPECT_EQ(chunk["docType"], "note");
        EXPECT_EQ(chunk["isSnapshot"], false);
        EXPECT_EQ(chunk["sha256"], sha256Hex(chunks[i].bytes));
        auto download = harness.fetch(chunk["url"]);
        ASSERT_EQ(download->status, 200);
        EXPECT_EQ(download->body, chunks[i].bytes);
    }

    // Pages: the cursor and the limit, clamped to at least one.
    json first = pull(token, "since=0&limit=0");
    ASSERT_EQ(first["chunks"].size(), 1u);
    EXPECT_EQ(first["hasMore"], true);
    json rest = pull(token, "since=1&limit=5");
    ASSERT_EQ(rest["chunks"].size(), 2u);
    EXPECT_EQ(rest["chunks"][0]["seq"], 2);
    EXPECT_EQ(rest["hasMore"], false);
    EXPECT_EQ(pull(token, "since=3")["chunks"].size(), 0u);

    // Bytes already held need no upload.
    json prepare{{"chunks", json::array({chunks[2].prepareEntry()})}};
    EXPECT_EQ(body(harness.postJson("/api/sync/prepare", prepare, token))["uploads"].size(), 0u);
}

TEST_P(SyncRoutesTest, PrepareGivesPlainUploadHeadersAndAddressesAtTheService) {
    const std::string token = harness.signIn("alice");
    Chunk chunk{uuid(1), "doc", "bytes"};
    auto prepared = harness.postJson("/api/sync/prepare", json{{"chunks", json::array({chunk.prepareEntry()})}}, token);
    ASSERT_EQ(prepared->status, 200);
    const json upload = body(prepared)["uploads"][0];
    EXPECT_EQ(upload["clientChunkId"], chunk.id);
    EXPECT_TRUE(upload["url"].get<std::string>().starts_with(harness.service->baseURL() + "transfer/"));
    EXPECT_EQ(upload["headers"], json({{"Content-Type", "application/octet-stream"}}));
}

TEST_P(SyncRoutesTest, ACommitWithBytesNotUploadedIsRefusedWholeWith409) {
    const std::string token = harness.signIn("alice");
    Chunk uploaded{uuid(1), "doc", "uploaded"};
    ASSERT_EQ(push(token, {uploaded})->status, 200);
    Chunk fresh{uuid(2), "doc", "fresh and uploaded"};
    Chunk missing{uuid(3), "doc", "never uploaded"};
    Chunk wrongSize{uuid(4), "doc", "uploaded"};  // same bytes as the first, claims another size
    ASSERT_EQ(harness
                  .put(body(harness.postJson("/api/sync/prepare", json{{"chunks", json::array({fresh.prepareEntry()})}},
                                             token))["uploads"][0]["url"],
                       fresh.bytes)
                  ->status,
              200);

    json wrongSizeEntry = wrongSize.commitEntry();
    wrongSizeEntry["size"] = 3;
    for (const json& bad : {missing.commitEntry(), wrongSizeEntry}) {
        auto answer =
            harness.postJson("/api/sync/commit", json{{"chunks", json::array({fresh.commitEntry(), bad})}}, token);
        ASSERT_EQ(answer->status, 409);
        EXPECT_EQ(body(answer)["error"], "conflict");
        EXPECT_TRUE(body(answer)["message"].is_string());
    }
    // Nothing of those batches was kept: the fresh chunk is not listed, the sequence did not move.
    json page = pull(token);
    EXPECT_EQ(page["latestSeq"], 1);
    EXPECT_EQ(page["chunks"].size(), 1u);
}

TEST_P(SyncRoutesTest, ASnapshotRetiresTheChunksItSupersedes) {
    const std::string token = harness.signIn("alice");
    ASSERT_EQ(push(token, {{uuid(1), "doc-a", "a1"}, {uuid(2), "doc-b", "b1"}, {uuid(3), "doc-a", "a2"}})->status, 200);
    Chunk snapshot{uuid(4), "doc-a", "a1+a2", true, 3};
    ASSERT_EQ(push(token, {snapshot})->status, 200);
    json page = pull(token);
    EXPECT_EQ(page["latestSeq"], 4);
    ASSERT_EQ(page["chunks"].size(), 2u);
    EXPECT_EQ(page["chunks"][0]["docId"], "doc-b");
    EXPECT_EQ(page["chunks"][1]["seq"], 4);
    EXPECT_EQ(page["chunks"][1]["isSnapshot"], true);
}

TEST_P(SyncRoutesTest, AssetsAreKeptOncePerDigestAndServedOnlyWhenCommitted) {
    const std::string token = harness.signIn("alice");
    const std::string image = "\x89PNG image bytes", other = "another image";
    json assets{{"assets",
                 json::array({{{"sha256", sha256Hex(image)}, {"size", image.size()}, {"contentType", "image/png"}},
                              {{"sha256", sha256Hex(image)}, {"size", image.size()}, {"contentType", "image/png"}},
                              {{"sha256", sha256Hex(other)}, {"size", other.size()}, {"contentType", "image/png"}}})}};
    auto prepared = harness.postJson("/api/assets/prepare", assets, token);
    ASSERT_EQ(prepared->status, 200);
    const json uploads = body(prepared)["uploads"];
    ASSERT_EQ(uploads.size(), 2u);  // the repeated digest is asked for once
    EXPECT_EQ(uploads[0]["sha256"], sha256Hex(image));
    EXPECT_EQ(uploads[0]["headers"], json({{"Content-Type", "application/octet-stream"}}));
    ASSERT_EQ(harness.put(uploads[0]["url"], image)->status, 200);

    // Only the uploaded one is committed.
    auto committed = harness.postJson("/api/assets/commit", assets, token);
    ASSERT_EQ(committed->status, 200);
    json listed = body(committed)["committed"];
    EXPECT_NE(std::find(listed.begin(), listed.end(), sha256Hex(image)), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), sha256Hex(other)), listed.end());

    auto again = harness.postJson("/api/assets/prepare", assets, token);
    ASSERT_EQ(body(again)["uploads"].size(), 1u);
    EXPECT_EQ(body(again)["uploads"][0]["sha256"], sha256Hex(other));

    auto addresses =
        harness.postJson("/api/assets/download-urls",
                         json{{"hashes", json::array({sha256Hex(image), sha256Hex(other), "not-a-digest"})}}, token);
    ASSERT_EQ(addresses->status, 200);
    const json urls = body(addresses)["urls"];
    ASSERT_EQ(urls.size(), 1u);
    auto download = harness.fetch(urls[sha256Hex(image)]);
    ASSERT_EQ(download->status, 200);
    EXPECT_EQ(download->body, image);
}

TEST_P(SyncRoutesTest, OneAccountsTokenNeverReachesAnothersChunksOrAssets) {
    const std::string alice = harness.signIn("alice");
    const std::string bob = harness.signIn("bob");
    Chunk chunk{uuid(1), "doc", "alice's words"};
    ASSERT_EQ(push(alice, {chunk})->status, 200);
    const std::string image = "alice's picture";
    json assets{{"assets",
                 json::array({{{"sha256", sha256Hex(image)}, {"size", image.size()}, {"contentType", "image/png"}}})}};
    ASSERT_EQ(
        harness.put(body(harness.postJson("/api/assets/prepare", assets, alice))["uploads"][0]["url"], image)->status,
        200);
    ASSERT_EQ(harness.postJson("/api/assets/commit", assets, alice)->status, 200);

    EXPECT_EQ(pull(bob)["chunks"].size(), 0u);
    EXPECT_EQ(pull(bob)["latestSeq"], 0);
    EXPECT_EQ(body(harness.postJson("/api/assets/download-urls", json{{"hashes", json::array({sha256Hex(image)})}},
                                    bob))["urls"]
                  .size(),
              0u);
    // Alice's bytes are not Bob's: he must upload them himself, and cannot commit them unseen.
    EXPECT_EQ(body(harness.postJson("/api/sync/prepare", json{{"chunks", json::array({chunk.prepareEntry()})}},
                                    bob))["uploads"]
                  .size(),
              1u);
    Chunk bobs{uuid(2), "doc", chunk.bytes};
    EXPECT_EQ(harness.postJson("/api/sync/commit", json{{"chunks", json::array({bobs.commitEntry()})}}, bob)->status,
              409);
    json committed = body(harness.postJson("/api/assets/commit", assets, bob))["committed"];
    EXPECT_EQ(committed.size(), 0u);
    // Alice's commit id does not answer Bob's sequence.
    EXPECT_EQ(harness.postJson("/api/sync/commit", json{{"chunks", json::array({chunk.commitEntry()})}}, bob)->status,
              409);
}

TEST_P(SyncRoutesTest, HealthAnswersWhileTheDatabaseDoes) {
    auto answer = harness.get("/health", "");
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(body(answer)["status"], "ok");
}

TEST(HealthTest, AnswersUnavailableWhileTheDatabaseIsDownAndRecovers) {
    auto cluster = PostgresCluster::start();
    if (!cluster) GTEST_SKIP() << cluster.error();
    auto database = (*cluster)->newDatabase();
    ASSERT_TRUE(database) << database.error();
    auto store = server::openSyncStore(database->url, ".");
    ASSERT_TRUE(store);
    server::ServiceConfig config;
    config.port = 0;
    auto service = server::SyncService::start(config, std::move(*store));
    ASSERT_TRUE(service) << service.error();
    httplib::Client client("127.0.0.1", (*service)->port());
    EXPECT_EQ(client.Get("/health")->status, 200);
    ASSERT_TRUE((*cluster)->stop());
    auto down = client.Get("/health");
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(json::parse(down->body)["error"], "unavailable");
    ASSERT_TRUE((*cluster)->resume());
    EXPECT_EQ(client.Get("/health")->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncRoutesTest, ::testing::ValuesIn(storeBackends()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace inkslate::test
