/*
 * Answers "which RSA key has this id at this issuer" from memory, fetching over the network when
 * the memory is too old or lacks the id. `key` decides whether to fetch, and `load` does the two
 * requests, discovery document first and then the key set it points to. The state is one
 * `IssuerKeys` entry per issuer, guarded by a single mutex that stays held during a fetch, so
 * other callers wait for its result.
 */
#include "server/auth/JwksCache.h"

#include "server/auth/HttpsFetcher.h"

#include <nlohmann/json.hpp>

namespace inkslate::server {

namespace {

constexpr std::int64_t keyLifetimeSeconds = 3600;

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// An empty `fetch` or `clock` is replaced here, so both can be called without a check later.
JwksCache::JwksCache(std::chrono::seconds refetchInterval, Fetch fetch, Clock clock)
    : refetchInterval_(refetchInterval),
      fetch_(fetch ? std::move(fetch) : Fetch([](const std::string& url) { return HttpsFetcher::get(url); })),
      clock_(clock ? std::move(clock) : Clock(systemSeconds)) {}

// Changes `entry` only after both documents have been read and parsed; an error before that leaves
// the former keys and their age as they were. The caller must hold the mutex.
std::expected<void, std::string> JwksCache::load(const std::string& issuer, IssuerKeys& entry) {
    std::string base = issuer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto discovery = fetch_(base + "/.well-known/openid-configuration");
    if (!discovery) return std::unexpected(discovery.error());
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // `is_object` test below.
    auto document = nlohmann::json::parse(*discovery, nullptr, false);
    if (!document.is_object() || !document.contains("jwks_uri") || !document["jwks_uri"].is_string())
        return std::unexpected("discovery document of " + issuer + " names no jwks_uri");
    const std::string jwksURL = document["jwks_uri"].get<std::string>();
    // The address comes out of a fetched document, and `fetch_` may be a function that does not
    // restrict addresses itself.
    if (!HttpsFetcher::isAllowed(jwksURL)) return std::unexpected("jwks_uri is not an https address");
    auto jwksText = fetch_(jwksURL);
    if (!jwksText) return std::unexpected(jwksText.error());
    auto jwks = nlohmann::json::parse(*jwksText, nullptr, false);
    if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array())
        return std::unexpected("key set of " + issuer + " is malformed");

    std::map<std::string, RsaPublicKey> keys;
    for (const auto& jwk : jwks["keys"]) {
        auto text = [&jwk](const char* name) -> std::string {
            return jwk.is_object() && jwk.contains(name) && jwk[name].is_string() ? jwk[name].get<std::string>()
                                                                                  : std::string();
        };
        // An entry of another type, for another use or without an id is passed over, so one odd
        // key does not spoil the set. "use" and "alg" are optional: absent they are accepted,
        // present they must fit.
        if (text("kty") != "RSA" || text("kid").empty()) continue;
        if (const std::string use = text("use"); !use.empty() && use != "sig") continue;
        if (const std::string alg = text("alg"); !alg.empty() && alg != "RS256") continue;
        auto key = RsaPublicKey::fromJwk(text("n"), text("e"));
        // When two entries carry the same id, the later usable one wins.
        if (key) keys.insert_or_assign(text("kid"), std::move(*key));
    }
    entry.keys = std::move(keys);
    entry.fetchedAt = clock_();
    entry.loaded = true;
    return {};
}

// The key is returned as a copy, which stays usable after a later `load` replaces the set.
std::expected<RsaPublicKey, JwksCache::Failure> JwksCache::key(const std::string& issuer, const std::string& kid) {
    std::lock_guard lock(mutex_);
    IssuerKeys& entry = issuers_[issuer];
    const std::int64_t now = clock_();
    // A set fetched at second 1000 is used as it is until 4599 and fetched anew from 4600 on.
    if (!entry.loaded || now - entry.fetchedAt >= keyLifetimeSeconds) {
        auto loaded = load(issuer, entry);
        // A stale set still serves while the issuer cannot be reached.
        if (!loaded && !entry.loaded) return std::unexpected(Failure{true, loaded.error()});
    }
    if (auto found = entry.keys.find(kid); found != entry.keys.end()) return found->second;
    // With an interval of 60 and a refetch at 1000, an unknown id is turned down without a fetch
    // until 1059. `lastRefetch` starts at half the smallest integer, so the first unknown id gets
    // through and the subtraction does not overflow.
    if (now - entry.lastRefetch < refetchInterval_.count()) return std::unexpected(Failure{false, "unknown key id"});
    // Noted before the fetch, so a failed attempt uses up the interval as well.
    entry.lastRefetch = now;
    if (auto loaded = load(issuer, entry); !loaded) return std::unexpected(Failure{true, loaded.error()});
    if (auto found = entry.keys.find(kid); found != entry.keys.end()) return found->second;
    return std::unexpected(Failure{false, "unknown key id"});
}

}  // namespace inkslate::server
