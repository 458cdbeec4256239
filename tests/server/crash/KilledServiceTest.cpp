// The service killed the hard way, again and again, while computers commit: nothing it
// answered is lost, no number is given twice, and the computers' retries complete.

#include "tests/server/crash/ChunkLedger.h"
#include "tests/server/crash/ServiceDeployment.h"
#include "tests/server/crash/SyncComputer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace inkslate::test {
namespace {

using namespace std::chrono_literals;

// A count from the environment, for longer runs by hand.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// What the computers and the test's killer share: which start of the service is running, how
// many commits were answered, and the first fault any computer met.
class KillRun {
public:
    int epoch() {
        std::lock_guard lock(mutex_);
        return epoch_;
    }
    // The service was started again.
    void restarted() {
        std::lock_guard lock(mutex_);
        ++epoch_;
        changed_.notify_all();
    }
    // After a request got no answer: waits until the service was started again since `seen`.
    bool waitForRestartSince(int seen) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return epoch_ != seen || !fault_.empty(); }) && fault_.empty();
    }
    void commitAnswered() {
        std::lock_guard lock(mutex_);
        ++commits_;
        changed_.notify_all();
    }
    // Waits until `more` commits were answered since the call; false on a fault or a stall.
    bool waitForCommits(std::uint64_t more) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = commits_ + more;
        return changed_.wait_for(lock, 30s, [&] { return commits_ >= target || !fault_.empty(); }) && fault_.empty();
    }
    void fail(const std::string& fault) {
        std::lock_guard lock(mutex_);
        if (fault_.empty()) fault_ = fault;
        changed_.notify_all();
    }
    std::string fault() {
        std::lock_guard lock(mutex_);
        return fault_;
    }
    std::uint64_t commits() {
        std::lock_guard lock(mutex_);
        return commits_;
    }

    std::atomic<bool> stopping = false;
    std::atomic<int> retries = 0;         // requests sent again after they got no answer
    std::atomic<int> lostCommits = 0;     // commit requests among them
    std::atomic<int> repeatedCommits = 0; // answered commits sent again, as if the answer were lost

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int epoch_ = 1;
    std::uint64_t commits_ = 0;
    std::string fault_;
};

// A computer that pushes batches of one to three chunks until the run stops, retrying each
// batch with the same ids after every request that got no answer.
void commitUntilStopped(KillRun& run, ChunkLedger& ledger, const ServiceDeployment& deployment, int port,
                        const std::string& person, int computer, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    SyncComputer client({port});
    for (;;) {
        const int epoch = run.epoch();
        auto signedIn = client.signIn(deployment.provider(), ServiceDeployment::clientId, person);
        if (signedIn) break;
        if (!signedIn.error().unanswered()) return run.fail(signedIn.error().describe());
        ++run.retries;
        if (!run.waitForRestartSince(epoch)) return run.fail("sign-in got no answer and the service did not restart");
    }
    const std::string docId = person + "-note-" + std::to_string(computer);
    std::vector<ChunkToPush> batch;
    for (;;) {
        if (batch.empty()) {
            if (run.stopping) return;
            for (std::uint64_t i = 0, size = 1 + random() % 3; i < size; ++i)
                batch.push_back(ledger.newChunk(person, docId));
        }
        const int epoch = run.epoch();
        auto seqs = client.push(batch);
        if (seqs) {
            ledger.answered(person, batch, *seqs);
            // Now and then the answer is taken as lost and the commit sent again: it must answer
            // the same numbers. A kill may take this answer too; the first one stands.
            if (random() % 6 == 0) {
                ++run.repeatedCommits;
                auto again = client.commit(batch);
                if (again) ledger.answered(person, batch, *again);
                else if (!again.error().unanswered()) return run.fail(docId + ": " + again.error().describe());
            }
            run.commitAnswered();
            batch.clear();
            continue;
        }
        if (!seqs.error().unanswered()) return run.fail(docId + ": " + seqs.error().describe());
        ++run.retries;
        if (seqs.error().request == "commit") ++run.lostCommits;
        if (!run.waitForRestartSince(epoch))
            return run.fail(docId + ": " + seqs.error().describe() + ", and the service did not restart");
    }
}

class KilledServiceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledServiceTest, LosesNoAnsweredCommitAndNumbersEveryChunkOnce) {
    auto deployment = ServiceDeployment::make(GetParam());
    if (!deployment && GetParam() == "postgres") GTEST_SKIP() << deployment.error();
    ASSERT_TRUE(deployment) << deployment.error();
    auto service = (*deployment)->startProcess();
    ASSERT_TRUE(service) << service.error();
    const int port = (*service)->port();

    const std::uint64_t kills = fromEnvironment("INKSLATE_CRASH_KILLS", 12);
    const std::uint64_t seed = fromEnvironment("INKSLATE_CRASH_SEED", std::random_device{}());
    std::mt19937_64 random(seed);
    ChunkLedger ledger(seed);
    KillRun run;

    const std::vector<std::string> people{"ada", "grace"};
    constexpr int computersEach = 3;
    std::vector<std::thread> computers;
    for (const std::string& person : people) {
        for (int computer = 0; computer < computersEach; ++computer)
            computers.emplace_back(commitUntilStopped, std::ref(run), std::ref(ledger), std::cref(**deployment), port,
                                   person, computer, random());
    }

    // Each kill lands after a random number of answered commits (none: while the computers are
    // still signing in or retrying), with the other computers anywhere in their requests.
    std::uint64_t killed = 0;
    std::chrono::steady_clock::duration restartTime{};
    std::string stall;
    for (; killed < kills && stall.empty(); ++killed) {
        if (!run.waitForCommits(random() % 12)) {
            stall = "no progress before kill " + std::to_string(killed + 1);
            break;
        }
        if (const int status = (*service)->kill(); !WIFSIGNALED(status)) {
            stall = "the service had exited on its own:\n" + (*service)->logTail();
            break;
        }
        const auto restarting = std::chrono::steady_clock::now();
        // A connection made while the port was free may hold it for a moment; try again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if ((service = (*deployment)->startProcess(port))) break;
        }
        if (!service) stall = "restart " + std::to_string(killed + 1) + ": " + service.error();
        else run.restarted();
        restartTime += std::chrono::steady_clock::now() - restarting;
    }
    // Some commits after the last restart, then every computer finishes its batch.
    if (stall.empty() && !run.waitForCommits(10)) stall = "no progress after the last restart";
    if (!stall.empty()) run.fail(stall);
    run.stopping = true;
    for (std::thread& computer : computers) computer.join();
    ASSERT_TRUE(service) << run.fault();
    ASSERT_EQ(run.fault(), "") << "seed " << seed << "\n" << (*service)->logTail();

    std::printf("[ killed ] %s: %llu kills (seed %llu); %llu commits answered for %zu chunks; %d requests retried "
                "after no answer, %d of them commits; %d answered commits sent again; restarts took %lld ms in all\n",
                GetParam().c_str(), static_cast<unsigned long long>(killed), static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(run.commits()), ledger.answeredChunks(), run.retries.load(),
                run.lostCommits.load(), run.repeatedCommits.load(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(restartTime).count()));
    for (const std::string& person : people) {
        SyncComputer reader({port});
        ASSERT_TRUE(reader.signIn((*deployment)->provider(), ServiceDeployment::clientId, person));
        std::int64_t latestSeq = 0;
        auto pulled = reader.pullAll(40, &latestSeq);
        ASSERT_TRUE(pulled) << pulled.error().describe();
        ASSERT_FALSE(pulled->empty());
        EXPECT_EQ(latestSeq, pulled->back().seq);
        const auto faults = ledger.faults(person, *pulled, true);
        EXPECT_TRUE(faults.empty()) << person << ", seed " << seed << ": " << faults.size() << " faults, first "
                                    << faults.front();
        std::printf("[ killed ] %s: %s holds %zu chunks, latest seq %lld, %lld numbers never listed\n",
                    GetParam().c_str(), person.c_str(), pulled->size(), static_cast<long long>(latestSeq),
                    static_cast<long long>(latestSeq - static_cast<std::int64_t>(pulled->size())));
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, KilledServiceTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param == "sqlite" ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
}  // namespace inkslate::test
