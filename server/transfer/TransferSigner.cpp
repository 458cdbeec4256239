/*
 * Turns a transfer grant into a signed URL and turns a request's parameters back into a grant.
 * Both directions meet in one signature routine: address signs the grant it writes out, and check
 * rebuilds a grant from the digest and query, signs it again and compares. No issued address is
 * stored, so the key and the message layout must stay the same for as long as addresses are
 * outstanding.
 */
#include "server/transfer/TransferSigner.h"

#include "server/http/HttpRequest.h"

#include "server/crypto/Crypto.h"

#include <cctype>
#include <charconv>

namespace inkslate::server {

namespace {

std::optional<std::int64_t> decimal(const std::string& text) {
    // Eighteen digits at most keep the value below 10^18, which fits in 64 bits.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must consume the whole text, so "12x" is refused, as is "-5".
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The one value of a parameter; a repeated one is refused, so that what is checked is what is used.
std::optional<std::string> single(const std::multimap<std::string, std::string>& query, const std::string& name) {
    if (query.count(name) != 1) return std::nullopt;
    return query.find(name)->second;
}

}  // namespace

TransferSigner::TransferSigner(std::string key, std::string baseURL, std::chrono::seconds lifetime)
    : key_(std::move(key)), baseURL_(std::move(baseURL)), lifetime_(lifetime) {}

std::string TransferSigner::signature(const TransferGrant& grant) const {
    // Each field is length-prefixed, so no two different grants read as the same message.
    std::string message = "inkslate-transfer-v1";
    // A method of PUT adds a newline and then "3:PUT".
    auto add = [&message](const std::string& field) {
        message += '\n';
        message += std::to_string(field.size());
        message += ':';
        message += field;
    };
    add(grant.method);
    add(grant.accountId);
    add(grant.sha256);
    // A missing size signs as "0:" and a size of 0 as "1:0", so the two never share a signature.
    add(grant.size ? std::to_string(*grant.size) : std::string());
    add(std::to_string(grant.expiresAt));
    return crypto::hmacSha256Hex(key_, message);
}

std::string TransferSigner::address(const TransferGrant& grant) const {
    // The signature covers the unescaped account id, so check needs query values that are already
    // decoded.
    std::string url = baseURL_ + "transfer/" + grant.sha256 + "?account=" + HttpRequest::percentEncoded(grant.accountId) +
                      "&method=" + grant.method;
    if (grant.size) url += "&size=" + std::to_string(*grant.size);
    url += "&expires=" + std::to_string(grant.expiresAt) + "&signature=" + signature(grant);
    return url;
}

std::string TransferSigner::uploadAddress(const std::string& accountId, const std::string& sha256, std::int64_t size,
                                          std::int64_t nowSeconds) const {
    return address({accountId, sha256, "PUT", size, nowSeconds + lifetime_.count()});
}

std::string TransferSigner::downloadAddress(const std::string& accountId, const std::string& sha256,
                                            std::int64_t nowSeconds) const {
    return address({accountId, sha256, "GET", std::nullopt, nowSeconds + lifetime_.count()});
}

std::expected<TransferGrant, std::string> TransferSigner::check(const std::string& method, const std::string& sha256,
                                                                const std::multimap<std::string, std::string>& query,
                                                                std::int64_t nowSeconds) const {
    auto account = single(query, "account");
    auto signedMethod = single(query, "method");
    auto expires = single(query, "expires");
    auto given = single(query, "signature");
    if (!account || !signedMethod || !expires || !given) return std::unexpected("incomplete address");
    TransferGrant grant;
    grant.accountId = *account;
    grant.sha256 = sha256;
    grant.method = *signedMethod;
    auto expiresAt = decimal(*expires);
    if (!expiresAt) return std::unexpected("malformed address");
    grant.expiresAt = *expiresAt;
    // A size that is present but repeated or malformed is refused, not treated as absent.
    if (query.contains("size")) {
        auto sizeText = single(query, "size");
        auto size = sizeText ? decimal(*sizeText) : std::nullopt;
        if (!size) return std::unexpected("malformed address");
        grant.size = size;
    }
    // The digest comes from the caller, not the query, so an address signed for one digest fails
    // for another.
    if (!crypto::constantTimeEqual(signature(grant), *given)) return std::unexpected("signature does not match");
    // Checked after the signature, so a forged address learns nothing about the rules.
    if (grant.method != method) return std::unexpected("address is for another method");
    if (method == "PUT" && !grant.size) return std::unexpected("upload address without a size");
    // The expiry second itself still passes: made at 1000 with a lifetime of 900, an address works
    // at 1900 and fails at 1901.
    if (nowSeconds > grant.expiresAt) return std::unexpected("address expired");
    return grant;
}

}  // namespace inkslate::server
