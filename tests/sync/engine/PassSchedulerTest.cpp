#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/PassScheduler.h"

using namespace inkslate;

namespace {

// Passes that record when they began and answer scripted results; while `hold` is set a pass
// waits until the test releases it, as a pass waits on the service.
class ScriptedPasses {
public:
    explicit ScriptedPasses(VirtualScheduler& clock) : clock_(clock) {}

    PassScheduler::Pass pass() {
        return [this](PassScheduler::Session session) { return run(std::move(session)); };
    }

    // Answers of the coming passes, in order; success once they are used up.
    std::deque<PassResult<void>> results;
    // What the coming passes report they could not do, in order.
    std::deque<std::vector<std::string>> problems;
    bool hold = false;
    std::vector<double> starts;
    std::vector<PassScheduler::Session> sessions;

    bool isHeld() const { return !waiting_.empty(); }
    // Lets the oldest waiting pass go on.
    void release() {
        auto handle = waiting_.front();
        waiting_.pop_front();
        handle.resume();
    }

private:
    struct Wait {
        ScriptedPasses* owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { owner->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<PassResult<void>> run(PassScheduler::Session session) {
        starts.push_back(clock_.now());
        sessions.push_back(session);
        if (hold) co_await Wait{this};
        if (!problems.empty()) {
            *session.problems = problems.front();
            problems.pop_front();
        }
        // No session check here: an answer may come back after its session ended.
        if (results.empty()) co_return PassResult<void>{};
        auto result = results.front();
        results.pop_front();
        co_return result;
    }

    VirtualScheduler& clock_;
    std::deque<std::coroutine_handle<>> waiting_;
};

// A client the scripted passes never call.
class UnusedAPI final : public SyncAPI {
public:
    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk>, CancelToken) override {
        co_return std::map<Uuid, std::int64_t>{};
    }
    QCoro::Task<SyncResult<PullPage>> pull(std::int64_t, CancelToken) override { co_return PullPage{}; }
    QCoro::Task<SyncResult<void>> uploadAssets(std::vector<AssetUpload>, CancelToken) override { co_return {}; }
    QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> downloadAssets(std::vector<std::string>, std::int64_t,
                                                                              CancelToken) override {
        co_return std::map<std::string, QByteArray>{};
    }
};

PassResult<void> failure(std::string text) { return std::unexpected(SyncPassError::failed(std::move(text))); }
const PassResult<void> rejected = std::unexpected(SyncPassError::unauthorized());

class PassSchedulerTest : public ::testing::Test {
protected:
    PassSchedulerTest() {
        runner.onStopped = [this] { ++stops; };
        runner.onUnauthorized = [this] { ++unauthorized; };
        previousSink = Log::setSink(logs);
    }
    ~PassSchedulerTest() override { Log::setSink(previousSink); }

    // Starts and lets the first pass run; forgets it.
    void startAndSettle() {
        runner.start(api);
        clock.advance(0);
        passes.starts.clear();
    }
    std::size_t syncFailedLines() const {
        std::size_t count = 0;
        for (const auto& record : logs->records()) {
            if (record.category == "Sync" && record.message.starts_with("Sync failed: ")) ++count;
        }
        return count;
    }

    VirtualScheduler clock;
    ScriptedPasses passes{clock};
    PassScheduler runner{clock, passes.pass()};
    std::shared_ptr<SyncAPI> api = std::make_shared<UnusedAPI>();
    std::shared_ptr<CapturingLogSink> logs = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
    int stops = 0;
    int unauthorized = 0;
};

TEST_F(PassSchedulerTest, StoppedIgnoresRequestsButRemembersPolling) {
    runner.syncNow();
    runner.localChanged();
    runner.setPolling(true);
    clock.advance(100000);
    EXPECT_TRUE(passes.starts.empty());
    EXPECT_FALSE(runner.isRunning());

    runner.start(api);
    clock.advance(0);
    // The start's own pass and the poll's first one collapse into back-to-back passes at once.
    ASSERT_FALSE(passes.starts.empty());
    EXPECT_EQ(passes.starts.front(), 100000);
    passes.starts.clear();
    clock.advance(86400);
    EXPECT_EQ(passes.starts, (std::vector<double>{186400}));
}

TEST_F(PassSchedulerTest, TenChangesOneSecondApartGiveOnePassTwoSecondsAfterTheLast) {
    startAndSettle();
    const double begin = clock.now();
    for (int i = 0; i < 10; ++i) {
        runner.localChanged();
        clock.advance(1);
    }
    EXPECT_TRUE(passes.starts.empty());
    clock.advance(5);
    EXPECT_EQ(passes.starts, (std::vector<double>{begin + 9 + 2}));
}

TEST_F(PassSchedulerTest, FailuresBackOffFromFifteenSecondsToFiveMinutesAndSuccessResets) {
    for (int i = 0; i < 8; ++i) passes.results.push_back(failure("The service is down."));
    runner.start(api);
    clock.advance(3000);
    ASSERT_EQ(passes.starts.size(), 9u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < passes.starts.size(); ++i) gaps.push_back(passes.starts[i] - passes.starts[i - 1]);
    EXPECT_EQ(gaps, (std::vector<double>{15, 30, 60, 120, 240, 300, 300, 300}));
    EXPECT_EQ(syncFailedLines(), 8u);
    EXPECT_EQ(logs->records().back().message, "Sync failed: The service is down.");
    EXPECT_EQ(logs->records().back().level, LogLevel::Error);
    // The ninth pass succeeded: the count and the error are gone, the next failure waits 15 s.
    EXPECT_EQ(runner.failures(), 0);
    EXPECT_EQ(runner.lastError(), std::nullopt);
    EXPECT_TRUE(runner.lastSynced().has_value());

    passes.results.push_back(failure("Again."));
    passes.starts.clear();
    runner.syncNow();
    clock.advance(20);
    ASSERT_EQ(passes.starts.size(), 2u);
    EXPECT_EQ(passes.starts[1] - passes.starts[0], 15);
}

TEST_F(PassSchedulerTest, ACancellationWhileTheSessionGoesOnIsAFailureTheUserCanRead) {
    passes.results.push_back(std::unexpected(SyncPassError::cancelled()));
    startAndSettle();
    EXPECT_EQ(runner.failures(), 1);
    EXPECT_EQ(runner.lastError(), "Sync was interrupted before it finished.");
    EXPECT_EQ(logs->records().back().message, "Sync failed: Sync was interrupted before it finished.");
    clock.advance(15);
    EXPECT_EQ(passes.starts.size(), 1u);  // retried after the back-off
    EXPECT_EQ(runner.lastError(), std::nullopt);
}

// A pass that synced the notes but not every image counts as a success, and tells the user
// which images are missing until a pass gets them.
TEST_F(PassSchedulerTest, WhatASuccessfulPassCouldNotDoIsShownUntilAPassHasNothingToSay) {
    passes.problems.push_back({"Could not download the image \u201ca.png\u201d.", "Could not upload 2 images."});
    startAndSettle();
    EXPECT_EQ(runner.failures(), 0);
    EXPECT_TRUE(runner.lastSynced().has_value());
    EXPECT_EQ(runner.lastError(), "Could not download the image \u201ca.png\u201d. Could not upload 2 images.");
    EXPECT_EQ(syncFailedLines(), 0u);
    clock.advance(400);
    EXPECT_TRUE(passes.starts.empty());  // no back-off: the next request or poll tries again

    runner.syncNow();
    clock.advance(0);
    EXPECT_EQ(runner.lastError(), std::nullopt);
}

TEST_F(PassSchedulerTest, LocalChangeOrSyncNowReplacesThePendingBackOff) {
    passes.results.push_back(failure("down"));
    startAndSettle();
    EXPECT_EQ(runner.lastError(), "down");
    const double changed = clock.now() + 5;
    clock.advance(5);
    runner.localChanged();
    clock.advance(60);
    EXPECT_EQ(passes.starts, (std::vector<double>{changed + 2}));
}

TEST_F(PassSchedulerTest, RequestsDuringAPassGiveOneMorePassOnlyAfterSuccess) {
    startAndSettle();
    passes.hold = true;
    runner.syncNow();
    clock.advance(0);
    ASSERT_TRUE(passes.isHeld());
    EXPECT_TRUE(runner.isSyncing());
    runner.syncNow();
    runner.localChanged();
    clock.advance(3);
    runner.syncNow();
    clock.advance(0);
    EXPECT_EQ(passes.starts.size(), 1u);  // still the one pass
    passes.hold = false;
    passes.release();
    EXPECT_EQ(passes.starts.size(), 2u);  // exactly one more, at once
    EXPECT_FALSE(runner.isSyncing());
    clock.advance(100);
    EXPECT_EQ(passes.starts.size(), 2u);

    // A pass that fails drops the requests made during it: the back-off comes instead.
    passes.starts.clear();
    passes.hold = true;
    passes.results.push_back(failure("down"));
    runner.syncNow();
    clock.advance(0);
    runner.syncNow();
    clock.advance(0);
    const double failedAt = clock.now();
    passes.hold = false;
    passes.release();
    EXPECT_EQ(passes.starts.size(), 1u);
    clock.advance(15);
    EXPECT_EQ(passes.starts, (std::vector<double>{failedAt, failedAt + 15}));
}

TEST_F(PassSchedulerTest, StopDuringAPassEndsItSilentlyAndAStartDoesNotWaitForIt) {
    startAndSettle();
    passes.hold = true;
    passes.results.push_back(failure("late failure of the old session"));
    runner.syncNow();
    clock.advance(0);
    ASSERT_TRUE(passes.isHeld());
    const int stopsBefore = stops;

    runner.stop();
    EXPECT_FALSE(runner.isSyncing());
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(stops, stopsBefore + 1);
    EXPECT_TRUE(passes.sessions.back().cancel.isCancelled());

    // A new session runs its own pass while the old one still waits.
    runner.start(api);
    clock.advance(0);
    EXPECT_EQ(passes.starts.size(), 2u);
    EXPECT_TRUE(runner.isSyncing());

    // The old pass ends with a failure: it touches nothing of the new session.
    passes.release();
    EXPECT_TRUE(runner.isSyncing());
    EXPECT_EQ(runner.lastError(), std::nullopt);
    EXPECT_EQ(runner.failures(), 0);
    EXPECT_EQ(syncFailedLines(), 0u);
    passes.hold = false;
    passes.release();
    EXPECT_FALSE(runner.isSyncing());
    EXPECT_EQ(runner.lastError(), std::nullopt);
    EXPECT_EQ(syncFailedLines(), 0u);
}

TEST_F(PassSchedulerTest, UnauthorisedStopsOnceAndLeavesTheFailureRecordAlone) {
    passes.results.push_back(failure("down"));
    startAndSettle();
    ASSERT_EQ(runner.failures(), 1);
    const auto stopsBefore = stops;
    passes.results.push_back(rejected);
    runner.syncNow();
    clock.advance(0);

    EXPECT_FALSE(runner.isRunning());
    EXPECT_FALSE(runner.isSyncing());
    EXPECT_EQ(stops, stopsBefore + 1);
    EXPECT_EQ(unauthorized, 1);
    EXPECT_EQ(runner.failures(), 1);
    EXPECT_EQ(runner.lastError(), "down");
    EXPECT_EQ(syncFailedLines(), 1u);
    // Stopped for good: neither the back-off nor requests run a pass.
    passes.starts.clear();
    runner.syncNow();
    clock.advance(1000);
    EXPECT_TRUE(passes.starts.empty());
    EXPECT_EQ(unauthorized, 1);
}

TEST_F(PassSchedulerTest, PollingRunsAtOnceThenEveryIntervalWhileVisible) {
    startAndSettle();
    runner.setPolling(true);
    clock.advance(0);
    EXPECT_EQ(passes.starts, (std::vector<double>{0}));
    runner.setPolling(true);  // no change, no pass
    clock.advance(86400 * 2);
    EXPECT_EQ(passes.starts, (std::vector<double>{0, 86400, 172800}));

    // Hiding the window ends the poller, not a pass under way.
    passes.hold = true;
    clock.advance(86400);
    ASSERT_TRUE(passes.isHeld());
    runner.setPolling(false);
    EXPECT_TRUE(runner.isSyncing());
    passes.hold = false;
    passes.release();
    EXPECT_FALSE(runner.isSyncing());
    clock.advance(86400 * 3);
    EXPECT_EQ(passes.starts.size(), 4u);
}

TEST_F(PassSchedulerTest, StatusChangesAreAnnouncedOnlyWhenAValueChanges) {
    std::vector<SyncEngineInterface::Status> seen;
    runner.onStatusChange = [&seen](SyncEngineInterface::Status which) { seen.push_back(which); };
    using S = SyncEngineInterface::Status;
    runner.start(api);  // lastError was already none
    clock.advance(0);
    EXPECT_EQ(seen, (std::vector<S>{S::isSyncing, S::lastSynced, S::isSyncing}));
    seen.clear();
    passes.results.push_back(failure("down"));
    runner.syncNow();
    clock.advance(0);
    EXPECT_EQ(seen, (std::vector<S>{S::isSyncing, S::lastError, S::isSyncing}));
}

TEST(PassSchedulerBackOff, DoublesFromFifteenAndStopsAtThreeHundred) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> table = {
        {1, 15}, {2, 30}, {3, 60}, {4, 120}, {5, 240}, {6, 300}, {7, 300}, {100, 300}};
    for (auto [failures, seconds] : table) {
        EXPECT_EQ(PassScheduler::backOff(failures).count(), seconds) << failures;
    }
}

}  // namespace
