#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inkslate::server {

// Counts open connections, in all and by client address, so that no one address can take the
// service's connections. A trusted reverse proxy's own connections count only in the total: the
// address it names in X-Forwarded-For is the client, counted once its request head arrives.
// Thread-safe.
class ConnectionLimits {
public:
    ConnectionLimits(int total, int perAddress, const std::vector<std::string>& trustedProxies);

    bool isTrustedProxy(const std::string& address) const;
    // Takes a place for a new connection from `peer`; false when the total or that address is full.
    bool open(const std::string& peer);
    // Gives back a connection's place; `charged` is the address it counts against ("" for none).
    void close(const std::string& charged);
    // Counts a connection against another client address in place of `charged` (a proxied
    // request's client); false, changing nothing, when that address is full.
    bool recharge(std::string& charged, const std::string& client);
    // The address `peer` counts against: its own, or none for a trusted proxy.
    std::string chargedFor(const std::string& peer) const;

    // The client a request came from: the peer, or, when the peer is a trusted proxy, the
    // right-most address of X-Forwarded-For that is not itself a trusted proxy.
    std::string clientOf(const std::string& peer, std::string_view forwardedFor) const;

    // An address as text in one form: IPv4 addresses mapped into IPv6 read as IPv4.
    static std::string normalized(std::string_view address);

private:
    const int total_;
    const int perAddress_;
    std::set<std::string> trusted_;
    mutable std::mutex mutex_;
    int open_ = 0;
    std::unordered_map<std::string, int> byAddress_;
};

}  // namespace inkslate::server
