#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace inkslate::server {

// Fetches small documents (discovery, key sets) for the sign-in check: over HTTPS with the
// system's certificate authorities and host name verification, or over plain HTTP only when
// the host is a loopback address. No redirects; answers above `maxBytes` are refused.
class HttpsFetcher {
public:
    static std::expected<std::string, std::string> get(const std::string& url, std::size_t maxBytes = 256 * 1024);
    // Whether a fetch of this address would be allowed at all.
    static bool isAllowed(const std::string& url);
};

}  // namespace inkslate::server
