/*
 * Times a SQL database doing the work of a push and a pull with no service in between. The
 * accounts are written first; then each worker thread repeats a write transaction and a read
 * transaction on a randomly picked account until the main thread, having slept for the asked time,
 * raises a shared stop flag. Workers share the database and that flag, but each records its times
 * in a slot of its own, so the slots need no lock and are merged once the threads are joined.
 */
#include "bench/server/DirectWriteLimit.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace inkslate::bench {

namespace {

using Clock = std::chrono::steady_clock;
using server::SqlConnection;
using server::SqlError;
using Access = server::SqlDatabase::Access;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

LimitResult measureDirectWrites(server::SqlDatabase& database, int threads, int accounts, double seconds) {
    // Conflicts are ignored, so accounts left by an earlier call are reused. `accounts` must be at
    // least 1, since the workers pick one by remainder.
    for (int a = 0; a < accounts; ++a) {
        const std::string id = "limit-" + std::to_string(a);
        (void)database.transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
            auto rows = db.run("INSERT INTO accounts (id, issuer, subject, email, email_verified)"
                               " VALUES ($1, 'limit', $1, 'limit@bench', TRUE) ON CONFLICT DO NOTHING",
                               {id});
            if (!rows) return std::unexpected(rows.error());
            return {};
        });
    }

    std::atomic<bool> stop = false;
    // Sized before the threads start: a vector that grew later would move the slots under the
    // workers.
    std::vector<Latencies> commits(threads), pulls(threads);
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937_64 random(t + 1);
            // What this thread has read of each account. Other threads commit to the same
            // accounts, so a pull also returns their chunks.
            std::vector<std::int64_t> cursors(accounts, 0);
            std::int64_t counter = 0;
            while (!stop.load()) {
                const int a = static_cast<int>(random() % accounts);
                const std::string account = "limit-" + std::to_string(a);
                // Unique within a call: thread 3's second round gives "3-2". The digest is built
                // from it and is a label, not a hash of the data.
                const std::string key = std::to_string(t) + "-" + std::to_string(++counter);
                std::string data(300, '\0');
                for (char& c : data) c = static_cast<char>(random());
                const std::string digest = "digest-" + key;

                auto begun = Clock::now();
                auto committed = database.transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
                    auto bytes = db.run("INSERT INTO stored_bytes (account_id, sha256, size, data, created_at)"
                                        " VALUES ($1, $2, $3, $4, 0)",
                                        {account, digest, std::int64_t{300}, server::SqlBytes{data}});
                    if (!bytes) return std::unexpected(bytes.error());
                    // On PostgreSQL this update locks the account's row until the transaction
                    // ends, so commits to one account queue here and no two get the same number.
                    auto seq = db.run("UPDATE accounts SET latest_seq = latest_seq + 1 WHERE id = $1 RETURNING latest_seq",
                                      {account});
                    if (!seq) return std::unexpected(seq.error());
                    auto chunk = db.run("INSERT INTO chunks (account_id, seq, client_chunk_id, doc_id, doc_type,"
                                        " is_snapshot, sha256, size, created_at)"
                                        " VALUES ($1, $2, $3, 'doc', 'note', FALSE, $4, 300, 0)",
                                        {account, seq->integer(0, 0), key, digest});
                    if (!chunk) return std::unexpected(chunk.error());
                    return {};
                });
                // A failed commit leaves no sample and skips the pull, so failures show only as a
                // lower rate.
                if (!committed) continue;
                commits[t].add(millisecondsSince(begun));

                begun = Clock::now();
                auto pulled = database.transact(Access::read, [&](SqlConnection& db) -> std::expected<void, SqlError> {
                    auto latest = db.run("SELECT latest_seq FROM accounts WHERE id = $1", {account});
                    if (!latest) return std::unexpected(latest.error());
                    auto rows = db.run("SELECT seq, doc_id, doc_type, is_snapshot, sha256 FROM chunks"
                                       " WHERE account_id = $1 AND seq > $2 AND NOT retired ORDER BY seq LIMIT 201",
                                       {account, cursors[a]});
                    if (!rows) return std::unexpected(rows.error());
                    for (std::size_t row = 0; row < rows->size(); ++row) {
                        // One query per chunk, its bytes unused: the time to fetch them is part of
                        // the pull's time.
                        auto data = db.run("SELECT data FROM stored_bytes WHERE account_id = $1 AND sha256 = $2",
                                           {account, rows->text(row, 4)});
                        if (!data) return std::unexpected(data.error());
                        // Rows come in seq order, so the last one read is where this thread's next
                        // pull of the account resumes.
                        cursors[a] = rows->integer(row, 0);
                    }
                    return {};
                });
                if (pulled) pulls[t].add(millisecondsSince(begun));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& worker : workers) worker.join();
    // Taken after the joins, because rounds still running when the flag went up are counted too.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    LimitResult result;
    for (int t = 0; t < threads; ++t) {
        result.commits.merge(commits[t]);
        result.pulls.merge(pulls[t]);
    }
    result.commitsPerSecond = static_cast<double>(result.commits.count()) / elapsed;
    result.pullsPerSecond = static_cast<double>(result.pulls.count()) / elapsed;
    return result;
}

}  // namespace inkslate::bench
