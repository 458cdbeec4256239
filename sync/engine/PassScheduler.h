#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/Scheduler.h"
#include "sync/SyncEngineInterface.h"
#include "sync/client/CancelToken.h"
#include "sync/client/SyncAPI.h"
#include "sync/engine/SyncPassError.h"

namespace inkslate {

// Decides when sync passes run and runs them one at a time: at start, after local changes
// (debounced), on Sync Now, while polling, and after a failure by back-off. Each start and stop
// begins a new session; work of an ended session stops at its next check without any effect.
// Main thread only; delays run on the given scheduler (virtual time in tests).
class PassScheduler {
public:
    // What a pass gets: the client of its session and the session's cancel token, which stop
    // cancels (aborting the client's transfers) and which check() reads.
    struct Session {
        std::shared_ptr<SyncAPI> api;
        CancelToken cancel;
        // What a pass that still succeeds could not do (an image it could not fetch or send),
        // one sentence each: shown as the last error until a pass ends without any.
        std::shared_ptr<std::vector<std::string>> problems = std::make_shared<std::vector<std::string>>();
    };
    // One pass. Answers success, or why it ended; it should run check() after every wait.
    using Pass = std::function<QCoro::Task<PassResult<void>>(Session)>;

    // The delay before the retry after this many failures in a row: 15 s doubling, at most
    // 300 s.
    static std::chrono::seconds backOff(std::int64_t failures);

    // The scheduler must outlive this object. Starts stopped.
    PassScheduler(Scheduler& scheduler, Pass pass);
    // Ends the session; a pass still waiting on the service is abandoned at its next check.
    ~PassScheduler();
    PassScheduler(const PassScheduler&) = delete;
    PassScheduler& operator=(const PassScheduler&) = delete;

    // Stops the current session, then begins a new one with the client: clears the failure
    // count and lastError, runs a pass at once and polls when wanted.
    void start(std::shared_ptr<SyncAPI> api);
    // Ends the session: drops the client, abandons a running pass (isSyncing turns false at
    // once), cancels the pending request and the poller, then calls onStopped.
    void stop();
    bool isRunning() const { return api_ != nullptr; }

    // A pass now (when running).
    void syncNow() { schedule(0); }
    // A pass pushDelay after the last local change (when running).
    void localChanged();
    // Polls every pollInterval while visible, starting with a pass at once (when running).
    void setPolling(bool visible);

    // Ends the pass's work when its session ended: cancelled, else nothing.
    static PassResult<void> check(const Session& session);

    double pushDelay = 2;
    double pollInterval = 86400;

    // Called after the engine stopped itself because the service rejected the session.
    std::function<void()> onUnauthorized;
    // Called at the end of every stop (the engine saves its documents there).
    std::function<void()> onStopped;
    // Called after a status value changed.
    std::function<void(SyncEngineInterface::Status)> onStatusChange;

    bool isSyncing() const { return isSyncing_; }
    std::optional<std::chrono::system_clock::time_point> lastSynced() const { return lastSynced_; }
    std::optional<std::string> lastError() const { return lastError_; }
    std::int64_t failures() const { return failures_; }

private:
    void schedule(double delay);
    void restartPolling();
    void schedulePoll();
    void run();
    QCoro::Task<> runPasses(std::uint64_t session, CancelToken cancel);
    bool isCurrent(std::uint64_t session, const CancelToken& cancel) const;
    void countFailure(const std::string& description);
    void setSyncing(bool value);
    void setLastSynced(std::chrono::system_clock::time_point value);
    void setLastError(std::optional<std::string> value);

    Scheduler& scheduler_;
    Pass pass_;
    Log log_{"org.corvendal.inkslate", "Sync"};
    std::shared_ptr<SyncAPI> api_;
    // Numbers the sessions; the token of the current one is cancelled when it ends.
    std::uint64_t session_ = 0;
    CancelToken cancel_;
    TaskHandle debounce_;
    TaskHandle poller_;
    bool wantsPolling_ = false;
    bool hasRunner_ = false;
    bool runAgain_ = false;
    std::int64_t failures_ = 0;
    bool isSyncing_ = false;
    std::optional<std::chrono::system_clock::time_point> lastSynced_;
    std::optional<std::string> lastError_;
    // Expires with this object; delayed tasks and the runner hold it weakly.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace inkslate
