/*
 * Control calls are appended to a log, and a start also launches one pull whose answer lands in a
 * Pull shared with waitForPull. The status setters store first and notify second, so a listener
 * that reads back sees the new value.
 */
#include "tests/support/RecordingSyncEngine.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace inkslate::test {

namespace {

// Both pointers are taken by value, so the coroutine frame keeps client and result alive after
// stop() drops api_ or another start replaces pull_.
QCoro::Task<> runPull(std::shared_ptr<SyncAPI> api, std::shared_ptr<RecordingSyncEngine::Pull> pull) {
    pull->result = co_await api->pull(0);
}

}  // namespace

void RecordingSyncEngine::start(std::shared_ptr<SyncAPI> api, std::string accountID) {
    calls_.push_back("start(" + accountID + ")");
    accountID_ = std::move(accountID);
    api_ = std::move(api);
    pull_ = std::make_shared<Pull>();
    runPull(api_, pull_);
}

void RecordingSyncEngine::stop() {
    calls_.push_back("stop");
    api_.reset();
}

void RecordingSyncEngine::setSyncing(bool value) {
    syncing_ = value;
    notifyStatusChanged(Status::isSyncing);
}

void RecordingSyncEngine::setLastSynced(std::optional<std::chrono::system_clock::time_point> value) {
    lastSynced_ = value;
    notifyStatusChanged(Status::lastSynced);
}

void RecordingSyncEngine::setLastError(std::optional<std::string> value) {
    lastError_ = std::move(value);
    notifyStatusChanged(Status::lastError);
}

void RecordingSyncEngine::fireUnauthorized() {
    // Stopping first means the callback already finds isStarted() false and "stop" in the log;
    // accountID_ is kept.
    stop();
    if (onUnauthorized_) onUnauthorized_();
}

std::optional<SyncResult<PullPage>> RecordingSyncEngine::waitForPull() {
    if (!pull_) return std::nullopt;
    // Generous: a loaded machine is slower, never failing.
    QDeadlineTimer deadline(60'000);
    // Empty when the deadline passes; short slices let it be rechecked.
    while (!pull_->result && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return pull_->result;
}

}  // namespace inkslate::test
