#pragma once

#include "tests/server/support/ForwardingSyncStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace inkslate::test {

// A store that passes every call to another and remembers the digests each account committed
// as assets, since the store itself lists assets only by digest. Thread-safe.
class RecordingSyncStore final : public ForwardingSyncStore {
public:
    explicit RecordingSyncStore(std::shared_ptr<server::SyncStore> inner) : ForwardingSyncStore(std::move(inner)) {}

    // Every digest the account's asset commits answered, sorted.
    std::set<std::string> committedAssetDigests(const std::string& accountId) const;

    std::expected<std::vector<std::string>, server::StoreError> commitAssets(
        const std::string& accountId, const std::vector<server::AssetInfo>& assets, std::int64_t nowSeconds) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> assetDigests_;
};

}  // namespace inkslate::test
