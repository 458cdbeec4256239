/*
 * The limit, ordering and cancellation of concurrentMap are checked with transfers that stay
 * suspended until the test finishes them. Each transfer parks its coroutine handle under its item
 * number, and finish stores an outcome and resumes that handle, so the test decides the completion
 * order exactly. Everything runs on one thread without timers, which is why a task can be expected
 * to be ready as soon as the last finish or cancel returns.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <vector>

#include "sync/client/ConcurrentMap.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/client/SyncPrinters.h"

using namespace inkslate;

namespace {

// Transforms that wait until the test finishes them, one by one, on one thread.
class Transfers {
public:
    // Always suspends and files the handle under the item number, so an item may be in flight only
    // once at a time: a second wait would overwrite the first handle.
    struct Wait {
        Transfers& owner;
        int item;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { owner.waiting_[item] = handle; }
        void await_resume() const noexcept {}
    };

    QCoro::Task<SyncResult<int>> transfer(int item, CancelToken cancel) {
        started.push_back(item);
        maxRunning = std::max(maxRunning, static_cast<int>(++running));
        // Cancelling finishes the transfer from inside the callback, so it ends within the call to
        // cancel(). The registration is a local of the coroutine and so lasts across the
        // suspension below.
        auto registration = cancel.onCancel([this, item] {
            cancelled.push_back(item);
            finish(item, std::unexpected(SyncFailure(TransportError::cancelled())));
        });
        co_await Wait{*this, item};
        // Lowered before the answer is handed over, because that answer can start the next
        // transfer at once; counting both would push maxRunning to 7.
        --running;
        co_return outcome_.at(item);
    }

    // The item must be waiting, as at() throws otherwise. The outcome is stored before the resume
    // because the transfer reads it on waking, and the handle is taken out of the map first
    // because the resumed code may add another transfer to it.
    void finish(int item, SyncResult<int> outcome) {
        outcome_.insert_or_assign(item, std::move(outcome));
        auto handle = waiting_.at(item);
        waiting_.erase(item);
        handle.resume();
    }
    bool isRunning(int item) const { return waiting_.contains(item); }
    // The map is sorted by item, so its last key is the newest transfer. At least one must be
    // waiting.
    int highestRunning() const { return waiting_.rbegin()->first; }

    std::vector<int> started;
    std::vector<int> cancelled;
    int running = 0;
    int maxRunning = 0;

private:
    std::map<int, std::coroutine_handle<>> waiting_;
    std::map<int, SyncResult<int>> outcome_;
};

std::vector<int> items(int count) {
    std::vector<int> list;
    for (int i = 0; i < count; ++i) list.push_back(i);
    return list;
}

// The transform refers to the Transfers object, which therefore has to outlive the returned task.
// The limit is fixed at 6, the number the expectations below rest on.
auto mapWith(Transfers& transfers, std::vector<int> list, CancelToken cancel = {}) {
    return concurrentMap(std::move(list), 6, cancel,
                         [&transfers](const int& item, const CancelToken& token) { return transfers.transfer(item, token); });
}

}  // namespace

TEST(ConcurrentMap, RunsAtMostSixInItemOrderAndAnswersInItemOrder) {
    test::qtTestApp();
    Transfers transfers;
    auto task = mapWith(transfers, items(13));
    EXPECT_EQ(transfers.started, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // Always finish the newest transfer first: completion order is the reverse of item order
    // within every window.
    while (transfers.running > 0) {
        // Finishing 5 starts 6, which is then the newest, and so on up to 12; only then do 4, 3,
        // 2, 1 and 0 finish. Item 0 thus completes last, yet its result must come first.
        int item = transfers.highestRunning();
        transfers.finish(item, item * 10);
    }
    ASSERT_TRUE(task.isReady());
    auto result = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    EXPECT_EQ(transfers.started, items(13));
    EXPECT_EQ(transfers.maxRunning, 6);
}

TEST(ConcurrentMap, FirstFailureCancelsTheRestAndStartsNothingMore) {
    test::qtTestApp();
    Transfers transfers;
    auto task = mapWith(transfers, items(13));
    transfers.finish(0, 0);
    transfers.finish(1, 10);
    // Six started at once, and each of the two finishes let one more in: 6 + 2 = 8.
    EXPECT_EQ(transfers.started.size(), 8u);

    const SyncFailure failure = SyncError::server(500, "Upload failed (500).");
    transfers.finish(2, std::unexpected(failure));

    ASSERT_TRUE(task.isReady());
    auto result = QCoro::waitFor(std::move(task));
    ASSERT_FALSE(result.has_value());
    // The cancelled transfers also end in errors, but the caller has to see the failure that
    // caused the cancelling.
    EXPECT_EQ(result.error(), failure);
    EXPECT_EQ(transfers.started.size(), 8u);  // items 8 to 12 never started
    // Items 0 and 1 had succeeded and 2 had failed, which leaves these five in flight.
    EXPECT_EQ(transfers.cancelled, (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(transfers.running, 0);
}

TEST(ConcurrentMap, NoItemsAnswersAtOnceAndCancellingTheCallerCancelsTransfers) {
    test::qtTestApp();
    Transfers transfers;
    auto empty = mapWith(transfers, {});
    ASSERT_TRUE(empty.isReady());
    auto none = QCoro::waitFor(std::move(empty));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(transfers.started.empty());

    CancelToken caller;
    auto task = mapWith(transfers, items(3), caller);
    // The task was given a copy of this token, so copies share one cancelled state.
    caller.cancel();
    ASSERT_TRUE(task.isReady());
    auto result = QCoro::waitFor(std::move(task));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_EQ(transfers.cancelled, (std::vector<int>{0, 1, 2}));
}
