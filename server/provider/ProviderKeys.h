#pragma once

#include "server/auth/JwksCache.h"
#include "server/auth/RsaPublicKey.h"
#include "server/provider/RsaSigningKey.h"
#include "server/storage/SyncStore.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace inkslate::server {

// The keys the service signs its own ID tokens with, kept in the database so that every
// process signs and checks alike: read from it at each use (sign-ins are few), parsed once per
// process. A key rotated out stays published while tokens it signed can still be accepted.
// Thread-safe.
class ProviderKeys {
public:
    // A retired key is published this long: beyond an ID token's lifetime and the verifier's
    // leeway for clocks.
    static constexpr std::int64_t retiredKeyPublishedSeconds = 15 * 60;

    explicit ProviderKeys(std::shared_ptr<SyncStore> store) : store_(std::move(store)) {}

    // Makes the first key when the database has none; processes starting at once keep one.
    std::expected<void, std::string> ensure(std::int64_t now);
    // A new current key; the one before stays published for retiredKeyPublishedSeconds.
    // Answers the new key's id.
    static std::expected<std::string, std::string> rotate(SyncStore& store, std::int64_t now);

    struct Signer {
        std::string keyId;
        RsaSigningKey key;
    };
    std::expected<Signer, std::string> current();
    // The published keys as a JSON Web Key Set.
    std::expected<nlohmann::json, std::string> jwks(std::int64_t now);
    // A published key, for checking a token; `issuerUnreachable` when the database is not.
    std::expected<RsaPublicKey, JwksCache::Failure> publicKey(const std::string& keyId, std::int64_t now);

private:
    std::expected<RsaSigningKey, std::string> parsed(const StoredSigningKey& stored);
    static bool isPublished(const StoredSigningKey& key, std::int64_t now);

    std::shared_ptr<SyncStore> store_;
    std::mutex mutex_;
    std::map<std::string, RsaSigningKey> parsed_;
};

}  // namespace inkslate::server
