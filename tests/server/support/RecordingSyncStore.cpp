/*
 * Notes, per account, the digests that the wrapped store answered to successful asset commits,
 * with one mutex guarding the map.
 */
#include "tests/server/support/RecordingSyncStore.h"

namespace inkslate::test {

std::set<std::string> RecordingSyncStore::committedAssetDigests(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    auto found = assetDigests_.find(accountId);
    // An unknown account gives an empty set and gains no entry.
    return found == assetDigests_.end() ? std::set<std::string>{} : found->second;
}

std::expected<std::vector<std::string>, server::StoreError> RecordingSyncStore::commitAssets(
    const std::string& accountId, const std::vector<server::AssetInfo>& assets, std::int64_t nowSeconds) {
    // Called outside the lock, so a slow commit does not hold up readers.
    auto committed = inner_->commitAssets(accountId, assets, nowSeconds);
    if (committed) {
        std::lock_guard lock(mutex_);
        assetDigests_[accountId].insert(committed->begin(), committed->end());
    }
    return committed;
}

}  // namespace inkslate::test
