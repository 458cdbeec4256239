#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

namespace inkslate::server {

// What a signed transfer address allows: one method on one account's bytes of one digest,
// with the exact size an upload must have, until it expires.
struct TransferGrant {
    std::string accountId;
    std::string sha256;
    std::string method;                // "PUT" or "GET"
    std::optional<std::int64_t> size;  // uploads only
    std::int64_t expiresAt = 0;        // seconds since the epoch
};

// Makes and checks the addresses at which clients upload and download bytes without their
// session token: the service's own base address plus "transfer/<sha256>", with the grant and
// its HMAC-SHA256 in the query. The key is shared by every process on one database, so an
// address made by one is honoured by all. Thread-safe (immutable).
class TransferSigner {
public:
    // `baseURL` ends in "/".
    TransferSigner(std::string key, std::string baseURL, std::chrono::seconds lifetime);

    std::string uploadAddress(const std::string& accountId, const std::string& sha256, std::int64_t size,
                              std::int64_t nowSeconds) const;
    std::string downloadAddress(const std::string& accountId, const std::string& sha256, std::int64_t nowSeconds) const;
    // An address for exactly this grant, whatever its expiry (for tests of late addresses).
    std::string address(const TransferGrant& grant) const;

    // The grant of a request at "transfer/<sha256>" with these query parameters, when its
    // signature covers exactly them and `method`, and it has not expired; otherwise why not.
    std::expected<TransferGrant, std::string> check(const std::string& method, const std::string& sha256,
                                                    const std::multimap<std::string, std::string>& query,
                                                    std::int64_t nowSeconds) const;

private:
    std::string signature(const TransferGrant& grant) const;

    std::string key_;
    std::string baseURL_;
    std::chrono::seconds lifetime_;
};

}  // namespace inkslate::server
