#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/SyncEngineInterface.h"

namespace inkslate::test {

// A sync engine that records what the shell asks of it. Its start runs one pull with the
// client it is given, so a test sees the session's token reach the service; tests set its
// account and status and fire the unauthorised callback.
class RecordingSyncEngine final : public SyncEngineInterface {
public:
    // The answer of the pull a start runs; shared with the pull, which outlives a stop.
    struct Pull {
        std::optional<SyncResult<PullPage>> result;
    };

    explicit RecordingSyncEngine(std::filesystem::path directory = {}) : directory_(std::move(directory)) {}

    void start(std::shared_ptr<SyncAPI> api, std::string accountID) override;
    void stop() override;
    std::optional<std::string> accountID() const override { return accountID_; }
    void setOnUnauthorized(std::function<void()> callback) override { onUnauthorized_ = std::move(callback); }
    void setHost(SyncHost* host) override { host_ = host; }
    void localChanged() override { calls_.push_back("localChanged"); }
    void setPolling(bool visible) override { calls_.push_back(visible ? "setPolling(true)" : "setPolling(false)"); }
    void syncNow() override { calls_.push_back("syncNow"); }
    bool isSyncing() const override { return syncing_; }
    std::optional<std::chrono::system_clock::time_point> lastSynced() const override { return lastSynced_; }
    std::optional<std::string> lastError() const override { return lastError_; }

    // "start(<account>)", "stop", "localChanged", "setPolling(true)", "syncNow", in order.
    const std::vector<std::string>& calls() const { return calls_; }
    const std::filesystem::path& directory() const { return directory_; }
    SyncHost* host() const { return host_; }
    const std::shared_ptr<SyncAPI>& api() const { return api_; }
    bool isStarted() const { return api_ != nullptr; }

    void setAccountID(std::optional<std::string> id) { accountID_ = std::move(id); }
    void setSyncing(bool value);
    void setLastSynced(std::optional<std::chrono::system_clock::time_point> value);
    void setLastError(std::optional<std::string> value);
    // Stops, as the engine does on an unauthorised answer, then calls the callback.
    void fireUnauthorized();

    // Runs the Qt event loop until the pull of the last start answered (at most 10 s).
    std::optional<SyncResult<PullPage>> waitForPull();

private:
    std::filesystem::path directory_;
    std::vector<std::string> calls_;
    std::optional<std::string> accountID_;
    std::function<void()> onUnauthorized_;
    SyncHost* host_ = nullptr;
    std::shared_ptr<SyncAPI> api_;
    bool syncing_ = false;
    std::optional<std::chrono::system_clock::time_point> lastSynced_;
    std::optional<std::string> lastError_;
    std::shared_ptr<Pull> pull_;
};

}  // namespace inkslate::test
