#include "server/storage/PostgresDatabase.h"
#include "server/storage/SchemaMigrations.h"
#include "server/storage/SqlSyncStore.h"
#include "server/storage/SqliteDatabase.h"
#include "server/storage/SyncStore.h"
#include "tests/server/support/PostgresCluster.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <set>
#include <thread>

namespace inkslate::test {
namespace {

using server::AssetInfo;
using server::ChunkCommit;
using server::StoreError;
using server::SyncStore;

enum class Engine { sqlite, postgres };

std::string sha256Of(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

template <typename T>
T valueOf(std::expected<T, StoreError> result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    if (!result) return T{};
    return std::move(*result);
}

std::vector<std::int64_t> seqsOf(const std::vector<server::CommittedChunk>& committed) {
    std::vector<std::int64_t> seqs;
    for (const auto& chunk : committed) seqs.push_back(chunk.seq);
    return seqs;
}

std::vector<std::int64_t> seqsOf(const server::ChunkPage& page) {
    std::vector<std::int64_t> seqs;
    for (const auto& chunk : page.chunks) seqs.push_back(chunk.seq);
    return seqs;
}

// One store per test on a database of its own: a SQLite file in a temporary folder, or a
// database of the process's PostgreSQL cluster.
class SyncStoreTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        folder_ = "/tmp/inkslate-store-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder_.data()));
        if (GetParam() == Engine::postgres) {
            auto cluster = PostgresCluster::shared();
            ASSERT_TRUE(cluster) << cluster.error();
            auto database = (*cluster)->newDatabase();
            ASSERT_TRUE(database) << database.error();
            database_ = database->url;
        } else {
            database_ = "sqlite";
        }
        store_ = open();
        ASSERT_TRUE(store_);
    }

    void TearDown() override {
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Another store on the same database, as another service process would have.
    std::unique_ptr<SyncStore> open() {
        auto store = server::openSyncStore(database_, folder_);
        EXPECT_TRUE(store) << store.error().message;
        return store ? std::move(*store) : nullptr;
    }

    // The engine's database without a store on it, for schema tests.
    std::unique_ptr<server::SqlDatabase> rawDatabase() {
        if (GetParam() == Engine::postgres) {
            auto database = server::PostgresDatabase::open(database_);
            EXPECT_TRUE(database) << database.error().message;
            return database ? std::move(*database) : nullptr;
        }
        auto database = server::SqliteDatabase::open(folder_ + "/inkslate-sync.sqlite3");
        EXPECT_TRUE(database) << database.error().message;
        return database ? std::move(*database) : nullptr;
    }

    std::string account(SyncStore& store, const std::string& subject) {
        return valueOf(store.upsertAccount("https://issuer.test", subject, subject + "@mail.test", true, std::nullopt))
            .id;
    }
    std::string account(const std::string& subject) { return account(*store_, subject); }

    // Stores bytes for the account; answers their digest.
    std::string upload(const std::string& accountId, const std::string& data, std::int64_t now = 100) {
        std::string digest = sha256Of(data);
        EXPECT_TRUE(store_->putBytes(accountId, digest, data, now));
        return digest;
    }

    // A change chunk of `doc` whose bytes are `data` (uploaded by the caller).
    static ChunkCommit chunk(const std::string& id, const std::string& doc, const std::string& data) {
        return ChunkCommit{id, doc, "note", false, static_cast<std::int64_t>(data.size()), sha256Of(data), std::nullopt};
    }
    static ChunkCommit snapshot(const std::string& id, const std::string& doc, const std::string& data,
                                std::int64_t supersedesUpTo) {
        ChunkCommit commit = chunk(id, doc, data);
        commit.isSnapshot = true;
        commit.supersedesUpTo = supersedesUpTo;
        return commit;
    }

    std::string folder_;
    std::string database_;
    std::unique_ptr<SyncStore> store_;
};

TEST_P(SyncStoreTest, CommitsNumberChunksInOrderAndPullsThemInPages) {
    const std::string me = account("alice");
    for (const char* data : {"one", "two", "three", "four", "five"}) upload(me, data);
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, {chunk("c1", "d1", "one"), chunk("c2", "workspace", "two"),
                                                        chunk("c3", "d1", "three")},
                                                  200))),
              (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, {chunk("c4", "d2", "four"), snapshot("c5", "d3", "five", 0)},
                                                  200))),
              (std::vector<std::int64_t>{4, 5}));

    auto first = valueOf(store_->pullChunks(me, 0, 2));
    EXPECT_EQ(seqsOf(first), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.latestSeq, 5);
    EXPECT_EQ(first.chunks[1].docId, "workspace");
    EXPECT_EQ(first.chunks[1].sha256, sha256Of("two"));

    auto last = valueOf(store_->pullChunks(me, 3, 2));
    EXPECT_EQ(seqsOf(last), (std::vector<std::int64_t>{4, 5}));
    EXPECT_FALSE(last.hasMore);
    EXPECT_EQ(last.chunks[1].docId, "d3");
    EXPECT_EQ(last.chunks[1].docType, "note");
    EXPECT_TRUE(last.chunks[1].isSnapshot);
    EXPECT_FALSE(last.chunks[0].isSnapshot);

    auto after = valueOf(store_->pullChunks(me, 5, 200));
    EXPECT_TRUE(after.chunks.empty());
    EXPECT_FALSE(after.hasMore);
    EXPECT_EQ(after.latestSeq, 5);
}

TEST_P(SyncStoreTest, RetriedCommitAnswersTheFirstNumbersAndStoresNothingTwice) {
    const std::string me = account("alice");
    for (const char* data : {"a", "b", "c", "d"}) upload(me, data);
    auto batch = std::vector{chunk("ca", "doc", "a"), chunk("cb", "doc", "b")};
    ASSERT_EQ(seqsOf(valueOf(store_->commitChunks(me, batch, 200))), (std::vector<std::int64_t>{1, 2}));

    // The whole batch again, then a batch that overlaps it, then one id twice in a batch.
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, batch, 201))), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, {chunk("cb", "doc", "b"), chunk("cc", "doc", "c")}, 202))),
              (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, {chunk("cd", "doc", "d"), chunk("cd", "doc", "d")}, 203))),
              (std::vector<std::int64_t>{4, 4}));

    auto page = valueOf(store_->pullChunks(me, 0, 100));
    EXPECT_EQ(seqsOf(page), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(page.latestSeq, 4);
}

TEST_P(SyncStoreTest, RefusesABatchWithAChunkWhoseBytesAreMissingAndKeepsNoneOfIt) {
    const std::string me = account("alice");
    upload(me, "good");
    upload(me, "short");
    struct Case {
        const char* name;
        ChunkCommit bad;
    };
    ChunkCommit wrongSize = chunk("bad", "doc", "short");
    wrongSize.size += 1;
    for (const Case& test : {Case{"never uploaded", chunk("bad", "doc", "missing")}, Case{"other size", wrongSize}}) {
        SCOPED_TRACE(test.name);
        auto refused = store_->commitChunks(me, {chunk("good", "doc", "good"), test.bad}, 200);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, StoreError::Kind::bytesMissing);
        auto page = valueOf(store_->pullChunks(me, 0, 100));
        EXPECT_TRUE(page.chunks.empty());
        EXPECT_EQ(page.latestSeq, 0);
    }
    // The good chunk was not half-kept: committed now, it is the account's first.
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, {chunk("good", "doc", "good")}, 201))),
              (std::vector<std::int64_t>{1}));
}

TEST_P(SyncStoreTest, SnapshotRetiresItsDocumentsEarlierChunksAndReclaimsTheirBytes) {
    const std::string me = account("alice");
    for (const char* data : {"a1", "a2", "shared", "b1", "picture", "a4", "snap", "snap2"}) upload(me, data);
    ASSERT_TRUE(store_->commitAssets(me, {{sha256Of("picture"), 7, "image/png"}}, 200));
    ASSERT_EQ(seqsOf(valueOf(store_->commitChunks(me,
                                                  {chunk("a1", "A", "a1"), chunk("a2", "A", "a2"),
                                                   chunk("a3", "A", "shared"), chunk("b1", "B", "shared"),
                                                   chunk("a-picture", "A", "picture"), chunk("a4", "A", "a4")},
                                                  201))),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    // Up to 5: chunks 1, 2, 3 and 5 of A go; B's chunk 4 and A's chunk 6 stay.
    ASSERT_EQ(seqsOf(valueOf(store_->commitChunks(me, {snapshot("s1", "A", "snap", 5)}, 202))),
              (std::vector<std::int64_t>{7}));
    auto fromStart = valueOf(store_->pullChunks(me, 0, 100));
    EXPECT_EQ(seqsOf(fromStart), (std::vector<std::int64_t>{4, 6, 7}));
    EXPECT_EQ(fromStart.latestSeq, 7);

    // Bytes only retired chunks used are gone; those a live chunk or an asset uses stay.
    EXPECT_EQ(valueOf(store_->missingBytes(me, {sha256Of("a1"), sha256Of("a2"), sha256Of("shared"),
                                                sha256Of("picture"), sha256Of("a4"), sha256Of("snap")})),
              (std::vector<std::string>{sha256Of("a1"), sha256Of("a2")}));
    EXPECT_EQ(valueOf(store_->bytes(me, sha256Of("a1"))), std::nullopt);
    EXPECT_EQ(valueOf(store_->bytes(me, sha256Of("shared"))), std::optional<std::string>("shared"));

    // A retried commit of a retired chunk answers its number and brings nothing back.
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(me, {chunk("a1", "A", "a1")}, 203))), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(seqsOf(valueOf(store_->pullChunks(me, 0, 100))), (std::vector<std::int64_t>{4, 6, 7}));

    // A snapshot that names a number beyond its own retires what came before it, never itself.
    ASSERT_EQ(seqsOf(valueOf(store_->commitChunks(me, {snapshot("s2", "A", "snap2", 1000)}, 204))),
              (std::vector<std::int64_t>{8}));
    EXPECT_EQ(seqsOf(valueOf(store_->pullChunks(me, 0, 100))), (std::vector<std::int64_t>{4, 8}));
    EXPECT_EQ(valueOf(store_->missingBytes(me, {sha256Of("snap"), sha256Of("snap2")})),
              (std::vector<std::string>{sha256Of("snap")}));
}

TEST_P(SyncStoreTest, KeepsEachAssetOncePerDigestWhenItsBytesAreStored) {
    const std::string me = account("alice");
    const std::string png = upload(me, "png bytes");
    const std::string gif = upload(me, "gif bytes");
    const std::string never = sha256Of("never uploaded");
    EXPECT_EQ(valueOf(store_->missingAssets(me, {png, gif, never})), (std::vector<std::string>{png, gif, never}));

    auto committed = valueOf(store_->commitAssets(
        me, {{png, 9, "image/png"}, {gif, 5, "image/gif"} /* wrong size */, {never, 14, "image/png"}}, 200));
    EXPECT_EQ(committed, (std::vector<std::string>{png}));
    EXPECT_EQ(valueOf(store_->commitAssets(me, {{png, 9, "image/jpeg"}, {gif, 9, "image/gif"}}, 201)),
              (std::vector<std::string>{png, gif}));
    EXPECT_EQ(valueOf(store_->committedAssets(me, {never, gif, png})), (std::vector<std::string>{gif, png}));
    EXPECT_EQ(valueOf(store_->missingAssets(me, {png, never})), (std::vector<std::string>{never}));
    EXPECT_EQ(valueOf(store_->bytes(me, png)), std::optional<std::string>("png bytes"));
}

TEST_P(SyncStoreTest, OneAccountNeverSeesAnothersChunksBytesOrAssets) {
    const std::string alice = account("alice");
    const std::string bob = account("bob");
    const std::string digest = upload(alice, "alice's note");
    ASSERT_TRUE(store_->commitChunks(alice, {chunk("same-id", "doc", "alice's note")}, 200));
    ASSERT_TRUE(store_->commitAssets(alice, {{digest, 12, "image/png"}}, 200));

    EXPECT_EQ(valueOf(store_->missingBytes(bob, {digest})), (std::vector<std::string>{digest}));
    EXPECT_EQ(valueOf(store_->bytes(bob, digest)), std::nullopt);
    EXPECT_TRUE(valueOf(store_->committedAssets(bob, {digest})).empty());
    EXPECT_TRUE(valueOf(store_->commitAssets(bob, {{digest, 12, "image/png"}}, 201)).empty());
    auto refused = store_->commitChunks(bob, {chunk("other", "doc", "alice's note")}, 201);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::bytesMissing);
    auto bobsPage = valueOf(store_->pullChunks(bob, 0, 100));
    EXPECT_TRUE(bobsPage.chunks.empty());
    EXPECT_EQ(bobsPage.latestSeq, 0);

    // Bob's numbers are his own, and the same client chunk id is a different chunk of his.
    upload(bob, "bob's note");
    EXPECT_EQ(seqsOf(valueOf(store_->commitChunks(bob, {chunk("same-id", "doc", "bob's note")}, 202))),
              (std::vector<std::int64_t>{1}));
    EXPECT_EQ(valueOf(store_->pullChunks(bob, 0, 100)).chunks.at(0).sha256, sha256Of("bob's note"));
    EXPECT_EQ(valueOf(store_->pullChunks(alice, 0, 100)).chunks.at(0).sha256, digest);
}

TEST_P(SyncStoreTest, ConcurrentCommitsFromTwoStoresGetDistinctGapFreeNumbersAndRefusalsLeaveNoTrace) {
    const std::string me = account("alice");
    auto other = open();
    ASSERT_TRUE(other);
    constexpr int threads = 8;
    constexpr int commitsEach = 15;
    for (int t = 0; t < threads; ++t) upload(me, "thread " + std::to_string(t));

    std::vector<std::vector<std::int64_t>> seqs(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            SyncStore& store = t % 2 == 0 ? *store_ : *other;  // as two service processes
            const std::string data = "thread " + std::to_string(t);
            for (int i = 0; i < commitsEach; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                // Refused batches among them (committed beside the others) leave no trace.
                auto refused = store.commitChunks(me, {chunk(id + "x", "doc", data), chunk(id + "y", "doc", "none")},
                                                  200);
                if (refused || refused.error().kind != StoreError::Kind::bytesMissing) {
                    ADD_FAILURE() << "a batch with missing bytes was not refused";
                    return;
                }
                auto committed = store.commitChunks(me, {chunk(id + "a", "doc", data), chunk(id + "b", "doc", data)},
                                                    200);
                if (!committed) {
                    ADD_FAILURE() << committed.error().message;
                    return;
                }
                for (const auto& entry : *committed) seqs[t].push_back(entry.seq);
            }
        });
    }
    for (auto& worker : workers) worker.join();

    std::vector<std::int64_t> all;
    for (const auto& perThread : seqs) {
        // A batch's chunks get consecutive numbers, and a thread's later commits higher ones.
        for (std::size_t i = 1; i < perThread.size(); ++i) EXPECT_LT(perThread[i - 1], perThread[i]);
        for (std::size_t i = 1; i < perThread.size(); i += 2) EXPECT_EQ(perThread[i], perThread[i - 1] + 1);
        all.insert(all.end(), perThread.begin(), perThread.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::int64_t> expected(threads * commitsEach * 2);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);
    auto page = valueOf(other->pullChunks(me, 0, 1000));
    EXPECT_EQ(seqsOf(page), expected);
    EXPECT_EQ(page.latestSeq, threads * commitsEach * 2);
}

TEST_P(SyncStoreTest, AccountsSessionsAndSecretsAreKeptByTheirKeys) {
    auto first = valueOf(store_->upsertAccount("https://a.test", "42", "old@mail.test", false, "Old"));
    auto again = valueOf(store_->upsertAccount("https://a.test", "42", "new@mail.test", true, std::nullopt));
    auto otherIssuer = valueOf(store_->upsertAccount("https://b.test", "42", "b@mail.test", true, "B"));
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.email, "new@mail.test");
    EXPECT_TRUE(again.emailVerified);
    EXPECT_EQ(again.name, std::nullopt);
    EXPECT_NE(otherIssuer.id, first.id);

    ASSERT_TRUE(store_->openSession("hash-1", first.id, "Laptop", 100));
    auto session = valueOf(store_->sessionAccount("hash-1"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->id, first.id);
    EXPECT_EQ(session->email, "new@mail.test");
    EXPECT_EQ(valueOf(store_->sessionAccount("hash-2")), std::nullopt);
    EXPECT_TRUE(valueOf(store_->closeSession("hash-1")));
    EXPECT_FALSE(valueOf(store_->closeSession("hash-1")));
    EXPECT_EQ(valueOf(store_->sessionAccount("hash-1")), std::nullopt);

    auto other = open();
    ASSERT_TRUE(other);
    EXPECT_EQ(valueOf(store_->keepSecret("signing-key", "first")), "first");
    EXPECT_EQ(valueOf(other->keepSecret("signing-key", "second")), "first");
    EXPECT_EQ(valueOf(other->keepSecret("another", "third")), "third");
}

TEST_P(SyncStoreTest, ValuesThatLookLikeSqlAreStoredAsTheyAre) {
    const std::string hostile = "x'); DROP TABLE chunks; --\"\\ é ✓";
    auto me = valueOf(store_->upsertAccount(hostile, hostile, hostile, true, hostile));
    EXPECT_EQ(me.subject, hostile);
    EXPECT_EQ(me.name, std::optional<std::string>(hostile));
    const std::string binary("\0\x01\xff'\\x00", 8);
    const std::string digest = upload(me.id, binary);
    ChunkCommit odd = chunk(hostile, hostile, binary);
    ASSERT_TRUE(store_->commitChunks(me.id, {odd}, 200));
    auto page = valueOf(store_->pullChunks(me.id, 0, 10));
    ASSERT_EQ(page.chunks.size(), 1u);
    EXPECT_EQ(page.chunks[0].docId, hostile);
    EXPECT_EQ(valueOf(store_->bytes(me.id, digest)), std::optional<std::string>(binary));
}

TEST_P(SyncStoreTest, ReclaimsOnlyUnusedBytesUploadedBeforeTheCutOff) {
    const std::string me = account("alice");
    upload(me, "abandoned early", 100);
    upload(me, "abandoned late", 300);
    upload(me, "committed", 100);
    upload(me, "asset", 100);
    ASSERT_TRUE(store_->commitChunks(me, {chunk("c", "doc", "committed")}, 100));
    ASSERT_TRUE(store_->commitAssets(me, {{sha256Of("asset"), 5, "image/png"}}, 100));

    EXPECT_EQ(valueOf(store_->reclaimUnusedBytes(200)), 1);
    EXPECT_EQ(valueOf(store_->missingBytes(me, {sha256Of("abandoned early"), sha256Of("abandoned late"),
                                                sha256Of("committed"), sha256Of("asset")})),
              (std::vector<std::string>{sha256Of("abandoned early")}));
    // An upload again counts from its new time.
    upload(me, "abandoned late", 400);
    EXPECT_EQ(valueOf(store_->reclaimUnusedBytes(350)), 0);
}

TEST_P(SyncStoreTest, ReopeningKeepsEverythingAndAppliesEachMigrationOnce) {
    const std::string me = account("alice");
    upload(me, "kept");
    ASSERT_TRUE(store_->commitChunks(me, {chunk("c", "doc", "kept")}, 200));
    store_.reset();
    for (int i = 0; i < 2; ++i) {
        store_ = open();
        ASSERT_TRUE(store_);
        EXPECT_EQ(seqsOf(valueOf(store_->pullChunks(me, 0, 10))), (std::vector<std::int64_t>{1}));
    }
    auto database = rawDatabase();
    ASSERT_TRUE(database);
    std::vector<std::int64_t> versions;
    ASSERT_TRUE(database->transact(server::SqlDatabase::Access::read,
                                   [&](server::SqlConnection& db) -> std::expected<void, server::SqlError> {
                                       versions.clear();
                                       auto rows = db.run("SELECT version FROM schema_migrations ORDER BY version");
                                       if (!rows) return std::unexpected(rows.error());
                                       for (std::size_t row = 0; row < rows->size(); ++row)
                                           versions.push_back(rows->integer(row, 0));
                                       return {};
                                   }));
    std::vector<std::int64_t> all(server::latestSchemaVersion());
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(versions, all);
}

TEST_P(SyncStoreTest, MigratesADatabaseOfTheFirstVersionAndRefusesANewerOne) {
    store_.reset();
    if (GetParam() == Engine::postgres) {
        auto cluster = PostgresCluster::shared();
        ASSERT_TRUE(cluster);
        auto fresh = (*cluster)->newDatabase();
        ASSERT_TRUE(fresh);
        database_ = fresh->url;
    } else {
        std::filesystem::remove(folder_ + "/inkslate-sync.sqlite3");
        std::filesystem::remove(folder_ + "/inkslate-sync.sqlite3-wal");
        std::filesystem::remove(folder_ + "/inkslate-sync.sqlite3-shm");
    }
    std::string me;
    {
        // A service of the first version, which had chunks but no assets yet.
        auto database = rawDatabase();
        ASSERT_TRUE(database);
        ASSERT_TRUE(server::migrateSchema(*database, 1));
        server::SqlSyncStore old(std::move(database));
        me = valueOf(old.upsertAccount("https://issuer.test", "alice", "alice@mail.test", true, std::nullopt)).id;
        ASSERT_TRUE(old.putBytes(me, sha256Of("old"), "old", 100));
        ASSERT_TRUE(old.commitChunks(me, {chunk("c", "doc", "old")}, 100));
    }
    store_ = open();
    ASSERT_TRUE(store_);
    EXPECT_EQ(seqsOf(valueOf(store_->pullChunks(me, 0, 10))), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(valueOf(store_->commitAssets(me, {{sha256Of("old"), 3, "image/png"}}, 200)),
              (std::vector<std::string>{sha256Of("old")}));

    // A schema from a later version of the service is left alone.
    store_.reset();
    {
        auto database = rawDatabase();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->transact(server::SqlDatabase::Access::write,
                                       [](server::SqlConnection& db) -> std::expected<void, server::SqlError> {
                                           auto rows = db.run(
                                               "INSERT INTO schema_migrations (version, applied_at) VALUES (999, 0)");
                                           if (!rows) return std::unexpected(rows.error());
                                           return {};
                                       }));
    }
    auto newer = server::openSyncStore(database_, folder_);
    ASSERT_FALSE(newer);
    EXPECT_NE(newer.error().message.find("newer"), std::string::npos) << newer.error().message;
}

// A service process killed the hard way loses no commit it had answered.
TEST_P(SyncStoreTest, ACommitAnsweredBeforeTheProcessIsKilledIsKept) {
    const std::string me = account("alice");
    upload(me, "data");
    store_.reset();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        auto store = server::openSyncStore(database_, folder_);
        if (!store) _exit(1);
        for (int i = 0;; ++i) {
            auto committed = (*store)->commitChunks(me, {chunk("c" + std::to_string(i), "doc", "data")}, 200);
            if (!committed) _exit(2);
            std::int64_t seq = committed->at(0).seq;
            if (write(pipeEnds[1], &seq, sizeof seq) != sizeof seq) _exit(3);
        }
    }
    close(pipeEnds[1]);
    std::int64_t acknowledged = 0;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(read(pipeEnds[0], &acknowledged, sizeof acknowledged), sizeof acknowledged);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);

    store_ = open();
    ASSERT_TRUE(store_);
    auto page = valueOf(store_->pullChunks(me, 0, 1000));
    EXPECT_GE(page.latestSeq, acknowledged);
    ASSERT_GE(page.chunks.size(), static_cast<std::size_t>(acknowledged));
    for (std::int64_t seq = 1; seq <= acknowledged; ++seq) EXPECT_EQ(page.chunks[seq - 1].seq, seq);
}

TEST_P(SyncStoreTest, LocalAccountsAreMadeOncePerNameAndRemovedWithEverythingTheyHold) {
    auto other = open();
    ASSERT_TRUE(other);
    // Makers of one name at once, as two service processes: exactly one account is made.
    std::atomic<int> made = 0;
    std::vector<std::thread> makers;
    for (int t = 0; t < 8; ++t) {
        makers.emplace_back([&, t] {
            auto added = (t % 2 == 0 ? *store_ : *other).addLocalAccount("alice", "hash-" + std::to_string(t), 10);
            if (!added) ADD_FAILURE() << added.error().message;
            if (added && *added) ++made;
        });
    }
    for (auto& maker : makers) maker.join();
    EXPECT_EQ(made.load(), 1);
    auto alice = valueOf(store_->localAccount("alice"));
    ASSERT_TRUE(alice);
    auto record = valueOf(other->accountOf(server::localAccountIssuer, alice->subject));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, alice->accountId);
    EXPECT_EQ(record->name, "alice");

    ASSERT_TRUE(valueOf(store_->addLocalAccount("bob", "hash-b", 11)));
    EXPECT_TRUE(valueOf(store_->setLocalPassword("bob", "hash-b2")));
    EXPECT_FALSE(valueOf(store_->setLocalPassword("nobody", "x")));
    EXPECT_EQ(valueOf(store_->localAccount("bob"))->passwordHash, "hash-b2");
    std::vector<std::string> names;
    for (const auto& account : valueOf(other->localAccounts())) names.push_back(account.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"}));

    // Alice and Bob each hold a note, an image, a session and a pending code.
    const std::string bobId = valueOf(store_->localAccount("bob"))->accountId;
    for (const std::string& id : {alice->accountId, bobId}) {
        const std::string data = "note of " + id;
        upload(id, data);
        ASSERT_TRUE(store_->commitChunks(id, {chunk(id + "-1", "doc", data)}, 20));
        const std::string image = upload(id, "image of " + id);
        ASSERT_EQ(valueOf(store_->commitAssets(id, {{image, 9 + static_cast<std::int64_t>(id.size()), "image/png"}}, 20))
                      .size(),
                  1u);
        ASSERT_TRUE(store_->openSession("session-" + id, id, "computer", 20));
        ASSERT_TRUE(store_->addAuthorizationGrant({"code-" + id, id, "s", "client", "app:/r", "c", "n", 1000}, 20));
    }
    EXPECT_TRUE(valueOf(other->removeLocalAccount("alice")));
    EXPECT_FALSE(valueOf(other->removeLocalAccount("alice")));
    EXPECT_FALSE(valueOf(store_->localAccount("alice")));
    EXPECT_FALSE(valueOf(store_->accountOf(server::localAccountIssuer, alice->subject)));
    EXPECT_FALSE(valueOf(store_->sessionAccount("session-" + alice->accountId)));
    EXPECT_FALSE(valueOf(store_->redeemAuthorizationGrant("code-" + alice->accountId)));
    EXPECT_TRUE(valueOf(store_->pullChunks(alice->accountId, 0, 10)).chunks.empty());
    // Bob keeps all of his.
    EXPECT_EQ(valueOf(store_->pullChunks(bobId, 0, 10)).chunks.size(), 1u);
    EXPECT_TRUE(valueOf(store_->sessionAccount("session-" + bobId)));
    EXPECT_TRUE(valueOf(store_->redeemAuthorizationGrant("code-" + bobId)));
    // The name can be made again, as a new account.
    auto again = valueOf(store_->addLocalAccount("alice", "hash", 30));
    ASSERT_TRUE(again);
    EXPECT_NE(again->accountId, alice->accountId);
    EXPECT_NE(again->subject, alice->subject);
}

TEST_P(SyncStoreTest, ProcessesKeepOneSigningKeyAndRedeemACodeOnce) {
    auto other = open();
    ASSERT_TRUE(other);
    // Processes starting at once each offer a first key: one is kept.
    std::vector<std::thread> starters;
    for (int t = 0; t < 6; ++t) {
        starters.emplace_back([&, t] {
            if (!(t % 2 == 0 ? *store_ : *other).keepFirstSigningKey("k" + std::to_string(t), "pem", 100))
                ADD_FAILURE() << "keeping a first key failed";
        });
    }
    for (auto& starter : starters) starter.join();
    auto keys = valueOf(store_->signingKeys());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].current);
    const std::string first = keys[0].keyId;
    ASSERT_TRUE(store_->keepFirstSigningKey("late", "pem", 101));
    EXPECT_EQ(valueOf(other->signingKeys()).size(), 1u);

    // A rotation keeps the old key, retired; a later one drops it once retired long enough.
    ASSERT_TRUE(other->rotateSigningKey("second", "pem2", 200, 0));
    keys = valueOf(store_->signingKeys());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyId, first);
    EXPECT_EQ(keys[0].retiredAt, 200);
    EXPECT_FALSE(keys[0].current);
    EXPECT_TRUE(keys[1].current);
    ASSERT_TRUE(store_->rotateSigningKey("third", "pem3", 300, 250));
    keys = valueOf(other->signingKeys());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyId, "second");
    EXPECT_EQ(keys[1].keyId, "third");
    EXPECT_TRUE(keys[1].current);

    // Redeemers of one code at once: exactly one gets it. Lapsed codes go at the next one kept.
    auto added = valueOf(store_->addLocalAccount("alice", "hash", 10));
    ASSERT_TRUE(added);
    ASSERT_TRUE(store_->addAuthorizationGrant({"once", added->accountId, added->subject, "client", "app:/r", "c", "n", 500}, 400));
    std::atomic<int> redeemed = 0;
    std::vector<std::thread> redeemers;
    for (int t = 0; t < 6; ++t) {
        redeemers.emplace_back([&, t] {
            auto grant = (t % 2 == 0 ? *store_ : *other).redeemAuthorizationGrant("once");
            if (!grant) ADD_FAILURE() << grant.error().message;
            if (grant && *grant) {
                ++redeemed;
                EXPECT_EQ((*grant)->subject, added->subject);
                EXPECT_EQ((*grant)->expiresAt, 500);
            }
        });
    }
    for (auto& redeemer : redeemers) redeemer.join();
    EXPECT_EQ(redeemed.load(), 1);
    ASSERT_TRUE(store_->addAuthorizationGrant({"lapsing", added->accountId, added->subject, "c", "r", "c", "n", 450}, 400));
    ASSERT_TRUE(store_->addAuthorizationGrant({"later", added->accountId, added->subject, "c", "r", "c", "n", 600}, 451));
    EXPECT_FALSE(valueOf(store_->redeemAuthorizationGrant("lapsing")));
    EXPECT_TRUE(valueOf(store_->redeemAuthorizationGrant("later")));
}

INSTANTIATE_TEST_SUITE_P(Engines, SyncStoreTest, ::testing::Values(Engine::sqlite, Engine::postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             return info.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
}  // namespace inkslate::test
