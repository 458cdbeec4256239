#include "server/storage/PostgresDatabase.h"
#include "server/storage/SyncStore.h"
#include "tests/server/support/PostgresCluster.h"

#include <gtest/gtest.h>

#include <thread>

namespace inkslate::test {
namespace {

using server::StoreError;

TEST(PostgresStoreTest, ServiceProcessesStartingAtOnceMigrateTheSchemaOnce) {
    auto cluster = PostgresCluster::shared();
    ASSERT_TRUE(cluster) << cluster.error();
    auto database = (*cluster)->newDatabase();
    ASSERT_TRUE(database) << database.error();

    constexpr int processes = 6;
    std::vector<std::expected<std::unique_ptr<server::SyncStore>, StoreError>> stores;
    for (int i = 0; i < processes; ++i) stores.emplace_back(std::unexpected(StoreError{}));
    std::vector<std::thread> starting;
    for (int i = 0; i < processes; ++i)
        starting.emplace_back([&, i] { stores[i] = server::openSyncStore(database->url, ""); });
    for (auto& thread : starting) thread.join();
    for (auto& store : stores) ASSERT_TRUE(store) << store.error().message;

    auto account = (*stores[0])->upsertAccount("https://issuer.test", "alice", "a@mail.test", true, std::nullopt);
    ASSERT_TRUE(account);
    auto seen = (*stores[processes - 1])->upsertAccount("https://issuer.test", "alice", "a@mail.test", true,
                                                        std::nullopt);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, account->id);
}

// Statements sent together (with the transaction's BEGIN, and its COMMIT when they are the
// body's last) where one in the middle fails: the transaction keeps none of them, and the one
// connection of the pool serves the next ones. After its last statements a body runs no more.
TEST(PostgresStoreTest, AStatementThatFailsAmongOthersSentTogetherTakesBackItsWholeTransaction) {
    using server::SqlConnection;
    using server::SqlError;
    using Access = server::SqlDatabase::Access;
    auto cluster = PostgresCluster::shared();
    ASSERT_TRUE(cluster) << cluster.error();
    auto made = (*cluster)->newDatabase();
    ASSERT_TRUE(made) << made.error();
    auto opened = server::PostgresDatabase::open(made->url, 1);
    ASSERT_TRUE(opened) << opened.error().message;
    server::SqlDatabase& database = **opened;
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "the body's last statements" : "statements");
        auto statements = [&](Access access, const std::vector<server::SqlStatement>& list) {
            std::vector<server::SqlRows> answers;
            auto done = database.transact(access, [&](SqlConnection& db) -> std::expected<void, SqlError> {
                auto rows = last ? db.runLast(list) : db.runAll(list);
                if (!rows) return std::unexpected(rows.error());
                answers = std::move(*rows);
                return {};
            });
            return done ? std::optional(answers) : std::nullopt;
        };
        const std::string_view insert = "INSERT INTO kept (id) VALUES ($1)";
        const std::string_view count = "SELECT count(*) FROM kept";
        ASSERT_TRUE(statements(Access::writeEach, {{"DROP TABLE IF EXISTS kept", {}},
                                                   {"CREATE TABLE kept (id BIGINT PRIMARY KEY)", {}}}));

        EXPECT_FALSE(statements(Access::write, {{insert, {std::int64_t{1}}}, {insert, {std::int64_t{1}}},
                                                {insert, {std::int64_t{2}}}}));
        auto counted = statements(Access::read, {{count, {}}});
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted->at(0).integer(0, 0), 0);

        auto written =
            statements(Access::write, {{insert, {std::int64_t{1}}}, {insert, {std::int64_t{2}}}, {count, {}}});
        ASSERT_TRUE(written);
        EXPECT_EQ(written->size(), 3u);
        EXPECT_EQ(written->at(1).changed, 1);
        EXPECT_EQ(written->at(2).integer(0, 0), 2);  // each statement sees those before it
        EXPECT_EQ(statements(Access::read, {{count, {}}})->at(0).integer(0, 0), 2);
    }

    bool refused = false;
    auto done = database.transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto rows = db.runLast({{"INSERT INTO kept (id) VALUES (3)", {}}});
        if (!rows) return std::unexpected(rows.error());
        refused = !db.run("INSERT INTO kept (id) VALUES (4)");
        return {};
    });
    ASSERT_TRUE(done);
    EXPECT_TRUE(refused);
    auto kept = database.transact(Access::read, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto rows = db.run("SELECT count(*) FROM kept WHERE id >= 3");
        if (!rows) return std::unexpected(rows.error());
        EXPECT_EQ(rows->integer(0, 0), 1);
        return {};
    });
    EXPECT_TRUE(kept);
    (*cluster)->dropDatabase(made->name);
}

// The database stops under a running service and comes back: while it is down every call
// fails as unavailable, and afterwards the same store works again without a restart.
TEST(PostgresStoreTest, AnswersUnavailableWhileTheDatabaseIsDownAndReconnectsAfter) {
    auto cluster = PostgresCluster::start();  // its own: this test stops it
    ASSERT_TRUE(cluster) << cluster.error();
    auto database = (*cluster)->newDatabase();
    ASSERT_TRUE(database) << database.error();
    auto opened = server::openSyncStore(database->url, "");
    ASSERT_TRUE(opened) << opened.error().message;
    server::SyncStore& store = **opened;
    auto account = store.upsertAccount("https://issuer.test", "alice", "a@mail.test", true, std::nullopt);
    ASSERT_TRUE(account);
    ASSERT_TRUE(store.ping());

    ASSERT_TRUE((*cluster)->stop());
    auto ping = store.ping();
    ASSERT_FALSE(ping);
    EXPECT_EQ(ping.error().kind, StoreError::Kind::unavailable);
    auto pull = store.pullChunks(account->id, 0, 10);
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind, StoreError::Kind::unavailable);

    ASSERT_TRUE((*cluster)->resume());
    EXPECT_TRUE(store.ping());
    ASSERT_TRUE(store.putBytes(account->id, "digest", "bytes", 100));
    auto committed = store.commitChunks(account->id, {{"c", "doc", "note", false, 5, "digest", std::nullopt}}, 100);
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(committed->at(0).seq, 1);
}

TEST(PostgresStoreTest, AnUnreachableDatabaseFailsToOpenWithoutRepeatingThePassword) {
    auto opened = server::openSyncStore("postgresql://user:hunter2@/nowhere?host=/nonexistent-folder", "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, StoreError::Kind::unavailable);
    EXPECT_EQ(opened.error().message.find("hunter2"), std::string::npos) << opened.error().message;
}

}  // namespace
}  // namespace inkslate::test
