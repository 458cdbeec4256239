/*
 * Counts open connections in total and per client address, and works out which client a proxied
 * connection belongs to. A connection passes open, may be moved to another address by recharge,
 * and ends with close, which must receive the address currently charged. An empty charge means a
 * trusted proxy's connection, counted only in the total. The mutex guards the counters; the proxy
 * set is filled in the constructor and only read afterwards.
 */
#include "server/http/ConnectionLimits.h"

#include <arpa/inet.h>

namespace inkslate::server {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Parses and prints the address again so that different spellings of one address become equal
// strings. Anything that does not parse gives an empty string.
std::string ConnectionLimits::normalized(std::string_view address) {
    const std::string text(address);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char out[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        char out[INET6_ADDRSTRLEN];
        // An IPv4 address mapped into IPv6 sits in the last four bytes; printing those as IPv4
        // gives it the same key as the plain form.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof out);
        return inet_ntop(AF_INET6, &v6, out, sizeof out);
    }
    return {};
}

ConnectionLimits::ConnectionLimits(int total, int perAddress, const std::vector<std::string>& trustedProxies)
    : total_(total), perAddress_(perAddress) {
    for (const std::string& proxy : trustedProxies) {
        if (auto address = normalized(proxy); !address.empty()) trusted_.insert(address);
    }
}

// Compares text exactly, so the address must already be in normalized spelling.
bool ConnectionLimits::isTrustedProxy(const std::string& address) const {
    return trusted_.contains(address);
}

std::string ConnectionLimits::chargedFor(const std::string& peer) const {
    return isTrustedProxy(peer) ? std::string() : peer;
}

bool ConnectionLimits::open(const std::string& peer) {
    const std::string charged = chargedFor(peer);
    std::lock_guard lock(mutex_);
    if (open_ >= total_) return false;
    if (!charged.empty()) {
        int& count = byAddress_[charged];
        if (count >= perAddress_) {
            // The lookup above creates a missing entry with zero; with a limit of zero it would
            // otherwise stay in the map.
            if (count == 0) byAddress_.erase(charged);
            return false;
        }
        ++count;
    }
    ++open_;
    return true;
}

void ConnectionLimits::close(const std::string& charged) {
    std::lock_guard lock(mutex_);
    --open_;
    if (charged.empty()) return;
    auto found = byAddress_.find(charged);
    // Entries leave the map at zero, so it holds only addresses with open connections.
    if (found != byAddress_.end() && --found->second <= 0) byAddress_.erase(found);
}

// Takes the new place before giving up the old one, so a refusal leaves the existing charge intact
// for close. The total does not change.
bool ConnectionLimits::recharge(std::string& charged, const std::string& client) {
    if (client == charged) return true;
    std::lock_guard lock(mutex_);
    if (!client.empty()) {
        int& count = byAddress_[client];
        if (count >= perAddress_) {
            if (count == 0) byAddress_.erase(client);
            return false;
        }
        ++count;
    }
    if (!charged.empty()) {
        auto found = byAddress_.find(charged);
        if (found != byAddress_.end() && --found->second <= 0) byAddress_.erase(found);
    }
    charged = client;
    return true;
}

// Walks the header from its right end, where the nearest proxy appended its entry. With P and Q
// trusted, peer P and "A, B, Q" give B: Q is trusted, so the walk goes on, and B ends it before A
// is read.
std::string ConnectionLimits::clientOf(const std::string& peer, std::string_view forwardedFor) const {
    if (!isTrustedProxy(peer)) return peer;
    std::string client = peer;
    while (!forwardedFor.empty()) {
        const std::size_t comma = forwardedFor.rfind(',');
        const std::string_view entry =
            trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        const std::string address = normalized(entry);
        // What the proxy did not write itself cannot be told from a forgery: stop at it.
        if (address.empty()) break;
        client = address;
        if (!isTrustedProxy(address)) break;
    }
    return client;
}

}  // namespace inkslate::server
