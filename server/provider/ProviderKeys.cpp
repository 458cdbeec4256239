/*
 * Makes, rotates and looks up the signing keys that the store keeps. Signing, the published key
 * set and token checks each read the store's list again, so a rotation made by another process is
 * seen at the next use. Only the parsed form of a key is remembered here, under the mutex.
 * isPublished() is the one rule for which keys others may rely on, shared by jwks() and
 * publicKey().
 */
#include "server/provider/ProviderKeys.h"

#include "server/crypto/Crypto.h"

namespace inkslate::server {

namespace {

std::expected<std::pair<std::string, RsaSigningKey>, std::string> newKey() {
    auto key = RsaSigningKey::generate();
    if (!key) return std::unexpected(key.error());
    return std::pair{crypto::randomHex(12), std::move(*key)};
}

}  // namespace

std::expected<void, std::string> ProviderKeys::ensure(std::int64_t now) {
    auto keys = store_->signingKeys();
    if (!keys) return std::unexpected(keys.error().message);
    for (const auto& key : *keys) {
        if (key.current) return {};
    }
    auto made = newKey();
    if (!made) return std::unexpected(made.error());
    // Another process may have stored a key since the list was read, so only failure matters here;
    // current() reads back whichever key was kept.
    if (auto kept = store_->keepFirstSigningKey(made->first, made->second.toPem(), now); !kept)
        return std::unexpected(kept.error().message);
    return {};
}

std::expected<std::string, std::string> ProviderKeys::rotate(SyncStore& store, std::int64_t now) {
    auto made = newKey();
    if (!made) return std::unexpected(made.error());
    // The last argument is the time before which a retired key is no longer published, the same
    // limit isPublished() applies.
    if (auto rotated = store.rotateSigningKey(made->first, made->second.toPem(), now, now - retiredKeyPublishedSeconds);
        !rotated)
        return std::unexpected(rotated.error().message);
    return made->first;
}

bool ProviderKeys::isPublished(const StoredSigningKey& key, std::int64_t now) {
    // A key retired at 1000 is published up to 1899 and no longer at 1900. One that is not current
    // but has no retirement time counts as published.
    return key.current || !key.retiredAt || now - *key.retiredAt < retiredKeyPublishedSeconds;
}

std::expected<RsaSigningKey, std::string> ProviderKeys::parsed(const StoredSigningKey& stored) {
    std::lock_guard lock(mutex_);
    // The cache goes by key id alone, so an id must never be given to a different key. The copy
    // returned shares the OpenSSL key with the cached one. A key that fails to parse is not
    // remembered and is tried again next time.
    if (auto found = parsed_.find(stored.keyId); found != parsed_.end()) return found->second;
    auto key = RsaSigningKey::fromPem(stored.privateKeyPem);
    if (!key) return std::unexpected("signing key " + stored.keyId + ": " + key.error());
    parsed_.emplace(stored.keyId, *key);
    return key;
}

std::expected<ProviderKeys::Signer, std::string> ProviderKeys::current() {
    auto keys = store_->signingKeys();
    if (!keys) return std::unexpected(keys.error().message);
    for (const auto& stored : *keys) {
        if (!stored.current) continue;
        auto key = parsed(stored);
        if (!key) return std::unexpected(key.error());
        return Signer{stored.keyId, std::move(*key)};
    }
    return std::unexpected("no signing key");
}

std::expected<nlohmann::json, std::string> ProviderKeys::jwks(std::int64_t now) {
    auto keys = store_->signingKeys();
    if (!keys) return std::unexpected(keys.error().message);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& stored : *keys) {
        if (!isPublished(stored, now)) continue;
        auto key = parsed(stored);
        // One unreadable key fails the whole set rather than being left out silently.
        if (!key) return std::unexpected(key.error());
        list.push_back({{"kty", "RSA"},
                        {"use", "sig"},
                        {"alg", "RS256"},
                        {"kid", stored.keyId},
                        {"n", key->modulus()},
                        {"e", key->exponent()}});
    }
    return nlohmann::json{{"keys", list}};
}

std::expected<RsaPublicKey, JwksCache::Failure> ProviderKeys::publicKey(const std::string& keyId, std::int64_t now) {
    auto keys = store_->signingKeys();
    if (!keys) return std::unexpected(JwksCache::Failure{true, keys.error().message});
    for (const auto& stored : *keys) {
        // The age is checked here as well as in jwks(), so a retired key stops verifying tokens
        // when it stops being published.
        if (stored.keyId != keyId || !isPublished(stored, now)) continue;
        auto key = parsed(stored);
        if (!key) return std::unexpected(JwksCache::Failure{false, key.error()});
        auto published = RsaPublicKey::fromJwk(key->modulus(), key->exponent());
        if (!published) return std::unexpected(JwksCache::Failure{false, published.error()});
        return *published;
    }
    return std::unexpected(JwksCache::Failure{false, "unknown key id"});
}

}  // namespace inkslate::server
