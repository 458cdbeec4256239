#include "sync/engine/PassScheduler.h"

#include <malloc.h>

#include <QThreadPool>

#include <algorithm>

#include "sync/engine/MappingThreshold.h"

namespace inkslate {

namespace {

constexpr const char* interruptedText = "Sync was interrupted before it finished.";

std::optional<std::string> describeProblems(const std::vector<std::string>& problems) {
    if (problems.empty()) return std::nullopt;
    std::string text;
    for (const std::string& problem : problems) {
        if (!text.empty()) text += ' ';
        text += problem;
    }
    return text;
}

}  // namespace

std::chrono::seconds PassScheduler::backOff(std::int64_t failures) {
    const std::int64_t exponent = std::clamp<std::int64_t>(failures - 1, 0, 5);
    return std::chrono::seconds(std::min<std::int64_t>(15 << exponent, 300));
}

PassScheduler::PassScheduler(Scheduler& scheduler, Pass pass) : scheduler_(scheduler), pass_(std::move(pass)) {
    MappingThreshold::holdLow();
}

PassScheduler::~PassScheduler() {
    debounce_.cancel();
    poller_.cancel();
    cancel_.cancel();
}

void PassScheduler::start(std::shared_ptr<SyncAPI> api) {
    stop();
    api_ = std::move(api);
    failures_ = 0;
    setLastError(std::nullopt);
    schedule(0);
    restartPolling();
}

void PassScheduler::stop() {
    ++session_;
    cancel_.cancel();
    cancel_ = CancelToken();
    api_.reset();
    hasRunner_ = false;
    runAgain_ = false;
    setSyncing(false);
    debounce_.cancel();
    restartPolling();
    if (onStopped) onStopped();
}

void PassScheduler::localChanged() {
    if (api_) schedule(pushDelay);
}

void PassScheduler::setPolling(bool visible) {
    if (visible == wantsPolling_) return;
    wantsPolling_ = visible;
    restartPolling();
}

PassResult<void> PassScheduler::check(const Session& session) {
    if (session.cancel.isCancelled()) return std::unexpected(SyncPassError::cancelled());
    return {};
}

void PassScheduler::schedule(double delay) {
    if (!api_) return;
    debounce_.cancel();
    std::weak_ptr<int> alive = alive_;
    debounce_ = scheduler_.after(delay, [this, alive] {
        if (!alive.expired()) run();
    });
}

void PassScheduler::restartPolling() {
    poller_.cancel();
    poller_ = TaskHandle();
    if (!wantsPolling_ || !api_) return;
    run();
    schedulePoll();
}

void PassScheduler::schedulePoll() {
    std::weak_ptr<int> alive = alive_;
    poller_ = scheduler_.after(pollInterval, [this, alive] {
        if (alive.expired()) return;
        run();
        schedulePoll();
    });
}

void PassScheduler::run() {
    if (!api_) return;
    if (hasRunner_) {
        runAgain_ = true;
        return;
    }
    hasRunner_ = true;
    // The runner begins at the scheduler's next turn, never inside the caller (a window's
    // visibility handler, a store callback). The task owns its frame: dropping the handle does
    // not end it.
    std::weak_ptr<int> alive = alive_;
    scheduler_.after(0, [this, alive, session = session_, cancel = cancel_] {
        if (!alive.expired()) runPasses(session, cancel);
    });
}

bool PassScheduler::isCurrent(std::uint64_t session, const CancelToken& cancel) const {
    return session == session_ && !cancel.isCancelled();
}

QCoro::Task<> PassScheduler::runPasses(std::uint64_t session, CancelToken cancel) {
    std::weak_ptr<int> alive = alive_;
    while (isCurrent(session, cancel) && api_) {
        runAgain_ = false;
        setSyncing(true);
        // Named first: GCC 12 destroys a temporary of a co_await's operand twice.
        Session current{api_, cancel, std::make_shared<std::vector<std::string>>()};
        auto pass = pass_(current);
        auto result = co_await std::move(pass);
        if (alive.expired()) co_return;
        if (result && !isCurrent(session, cancel)) result = std::unexpected(SyncPassError::cancelled());
        if (result) {
            failures_ = 0;
            setLastError(describeProblems(*current.problems));
            setLastSynced(std::chrono::system_clock::now());
            if (runAgain_) continue;
            break;
        }
        if (!isCurrent(session, cancel)) break;  // an ended session's work has no effect at all
        const SyncPassError& failure = result.error();
        if (failure.kind() == SyncPassError::Kind::unauthorized) {
            stop();
            if (onUnauthorized) onUnauthorized();
        } else if (failure.kind() == SyncPassError::Kind::cancelled) {
            // Not the session's stop, which would have ended it: counted like any failure, so
            // that sync never idles without a retry, and said in words.
            countFailure(interruptedText);
        } else {
            // Counted, and a request made during the pass is served by the back-off instead.
            countFailure(failure.description());
        }
        if (alive.expired()) co_return;  // the unauthorised handler may have let go of the engine
        break;
    }
    if (session == session_) {
        hasRunner_ = false;
        setSyncing(false);
    }
    // A pass frees the copies of documents and texts it made in bulk, much of it on the
    // workers, whose arenas would keep the freed memory: it goes back to the system, off the
    // main thread (handing back half a gigabyte takes a few hundred milliseconds).
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
}

void PassScheduler::countFailure(const std::string& reason) {
    // A failure the user is told of always says something.
    const std::string description = reason.empty() ? std::string("Sync could not finish.") : reason;
    ++failures_;
    setLastError(description);
    log_.error("Sync failed: " + description);
    schedule(static_cast<double>(backOff(failures_).count()));
}

void PassScheduler::setSyncing(bool value) {
    if (isSyncing_ == value) return;
    isSyncing_ = value;
    if (onStatusChange) onStatusChange(SyncEngineInterface::Status::isSyncing);
}

void PassScheduler::setLastSynced(std::chrono::system_clock::time_point value) {
    if (lastSynced_ == value) return;
    lastSynced_ = value;
    if (onStatusChange) onStatusChange(SyncEngineInterface::Status::lastSynced);
}

void PassScheduler::setLastError(std::optional<std::string> value) {
    if (lastError_ == value) return;
    lastError_ = std::move(value);
    if (onStatusChange) onStatusChange(SyncEngineInterface::Status::lastError);
}

}  // namespace inkslate
