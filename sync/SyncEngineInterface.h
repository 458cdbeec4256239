#pragma once

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sync/SyncHost.h"
#include "sync/client/SyncAPI.h"


namespace inkslate {

class NoteStore;

// The sync engine as the shell drives it: started with a client and an account, stopped,
// told about local changes and window visibility, and observed through its three status
// values. Main thread only; no operation fails.
class SyncEngineInterface {
public:
    virtual ~SyncEngineInterface() = default;

    // Stops first; discards the local sync state when it belongs to another account (or
    // none), keeps the client and runs a pass at once.
    virtual void start(std::shared_ptr<SyncAPI> api, std::string accountID) = 0;
    // Ends synchronisation and drops the client; harmless when stopped.
    virtual void stop() = 0;
    // Stops at quit, waiting at most patience for work of the pass that cannot be cancelled.
    // False when such work still runs: what the engine holds is left unsaved (the next launch
    // pulls it again), and the process must end without destroying the engine, which would
    // wait for that work.
    virtual bool stopAtQuit(std::chrono::milliseconds patience) {
        (void)patience;
        stop();
        return true;
    }
    // The account the persisted sync state belongs to; nothing before the first start.
    virtual std::optional<std::string> accountID() const = 0;
    // Called after the engine stopped itself because the service rejected the session.
    virtual void setOnUnauthorized(std::function<void()> callback) = 0;
    // The editor the engine flushes and reloads; not owned, null for none. Whoever sets it
    // clears it before the host goes away.
    virtual void setHost(SyncHost* host) = 0;
    // Notes changed locally: a pass after the push delay, when started.
    virtual void localChanged() = 0;
    // Whether the note window is visible: polls only while it is, when started.
    virtual void setPolling(bool visible) = 0;
    // A pass without delay; returns at once.
    virtual void syncNow() = 0;

    virtual bool isSyncing() const = 0;
    // When the last pass succeeded; nothing before the first success of this process.
    virtual std::optional<std::chrono::system_clock::time_point> lastSynced() const = 0;
    // The description of the last pass's failure; cleared by a success and by start.
    virtual std::optional<std::string> lastError() const = 0;

    // The observable status values.
    enum class Status { isSyncing, lastSynced, lastError };
    // Runs the observer after every change of a status value, naming it, until removed.
    std::uint64_t observeStatus(std::function<void(Status)> observer) {
        observers_.emplace(nextObserver_, std::move(observer));
        return nextObserver_++;
    }
    void removeStatusObserver(std::uint64_t id) { observers_.erase(id); }

protected:
    // For implementations, after changing the value. Observers may remove themselves.
    void notifyStatusChanged(Status which) {
        auto current = observers_;
        for (auto& [id, observer] : current) {
            if (observers_.contains(id)) observer(which);
        }
    }

private:
    std::map<std::uint64_t, std::function<void(Status)>> observers_;
    std::uint64_t nextObserver_ = 0;
};

// Makes the engine of a note store over its sync directory (the "sync" folder of the data
// directory).
using SyncEngineFactory =
    std::function<std::unique_ptr<SyncEngineInterface>(NoteStore& store, const std::filesystem::path& directory)>;

}  // namespace inkslate
