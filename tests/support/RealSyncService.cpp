#include "tests/support/RealSyncService.h"

#include <stdexcept>

namespace inkslate::test {

namespace {

TestIdentity identityOf(const FakeIdentity& identity) { return {identity.subject, identity.email, identity.name}; }

RunningSyncService::Options withBackend(StoreBackend backend) {
    RunningSyncService::Options options;
    options.backend = backend;
    return options;
}

}  // namespace

RealSyncService::RealSyncService(StoreBackend backend) : RealSyncService(withBackend(backend)) {}

RealSyncService::RealSyncService(StoreBackend backend, const std::string& clientId)
    : RealSyncService([&] {
          RunningSyncService::Options options = withBackend(backend);
          options.clientId = clientId;
          return options;
      }()) {}

RealSyncService::RealSyncService(const RunningSyncService::Options& options, bool recorded) : recorded_(recorded) {
    RunningSyncService::Options behindProxy = options;
    if (recorded) behindProxy.publicBaseURL = proxy_.baseURL();
    auto started = RunningSyncService::start(behindProxy);
    if (!started) throw std::runtime_error("the sync service did not start: " + started.error());
    service_ = std::move(*started);
    proxy_.setTarget(service_->port());
}

std::string RealSyncService::baseURL() const { return recorded_ ? proxy_.baseURL() : service_->baseURL(); }

std::string RealSyncService::accountID(const FakeIdentity& identity) { return service_->accountId(identityOf(identity)); }

std::string RealSyncService::openSession(const FakeIdentity& identity) {
    auto signedIn = service_->signIn(identityOf(identity));
    if (!signedIn) throw std::runtime_error(signedIn.error());
    return signedIn->token;
}

bool RealSyncService::isSessionOpen(const std::string& token) const { return service_->isSessionOpen(token); }

std::vector<StoredChunk> RealSyncService::chunks(const std::string& accountID) const {
    std::vector<StoredChunk> out;
    for (HeldChunk& held : service_->chunks(accountID))
        out.push_back({held.seq, "", std::move(held.docId), std::move(held.docType), held.isSnapshot,
                       std::move(held.sha256), std::move(held.data)});
    return out;
}

std::int64_t RealSyncService::latestSeq(const std::string& accountID) const { return service_->latestSeq(accountID); }

std::int64_t RealSyncService::addChunk(const std::string& accountID, const std::string& docId,
                                       const std::string& docType, bool isSnapshot, const std::string& data) {
    return service_->addChunk(accountID, docId, docType, isSnapshot, data);
}

std::map<std::string, std::string> RealSyncService::assets(const std::string& accountID) const {
    return service_->assets(accountID);
}

std::string RealSyncService::addAsset(const std::string& accountID, const std::string& data,
                                      const std::string& contentType) {
    return service_->addAsset(accountID, data, contentType);
}

}  // namespace inkslate::test
