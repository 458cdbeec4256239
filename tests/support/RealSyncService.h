#pragma once

#include <memory>
#include <string>

#include "tests/server/support/RunningSyncService.h"
#include "tests/support/RecordingProxy.h"
#include "tests/support/SyncServiceUnderTest.h"

namespace inkslate::test {

// The real sync service, run in this process on SQLite or PostgreSQL, behind the interface the
// application's tests share with the double. Sessions are opened through the service's own
// sign-in route with real ID tokens. Clients reach it through a recording proxy, transfer
// addresses included, so a test can see the requests as the double would show them.
class RealSyncService final : public SyncServiceUnderTest {
public:
    // Starts the service; a test that cannot have one fails with the reason.
    explicit RealSyncService(StoreBackend backend = StoreBackend::sqlite);
    // `recorded` false: clients reach the service at its own port, and no request is logged.
    explicit RealSyncService(const RunningSyncService::Options& options, bool recorded = true);
    // Accepting ID tokens for that Google client id, signed by openId().
    RealSyncService(StoreBackend backend, const std::string& clientId);

    TestOpenIdProvider& openId() { return service_->openId(); }

    RunningSyncService& running() { return *service_; }
    RecordingProxy& proxy() { return proxy_; }
    std::vector<RecordedRequest> requests() const { return proxy_.requests(); }
    std::vector<RecordedRequest> requests(Route route) const { return proxy_.requests(route); }
    void clearRequests() { proxy_.clearRequests(); }
    void setBeforeHandling(std::function<void(const RecordedRequest&)> hook) { proxy_.setBeforeHandling(std::move(hook)); }

    std::string baseURL() const override;
    std::string accountID(const FakeIdentity& identity) override;
    std::string openSession(const FakeIdentity& identity) override;
    bool isSessionOpen(const std::string& token) const override;
    // Ends a session at the service, so its next request is refused as a stale one is.
    bool endSession(const std::string& token) { return service_->signOut(token); }
    std::vector<StoredChunk> chunks(const std::string& accountID) const override;
    std::int64_t latestSeq(const std::string& accountID) const override;
    std::int64_t addChunk(const std::string& accountID, const std::string& docId, const std::string& docType,
                          bool isSnapshot, const std::string& data) override;
    std::map<std::string, std::string> assets(const std::string& accountID) const override;
    std::string addAsset(const std::string& accountID, const std::string& data,
                         const std::string& contentType) override;

private:
    RecordingProxy proxy_;
    bool recorded_ = true;
    std::unique_ptr<RunningSyncService> service_;
};

}  // namespace inkslate::test
