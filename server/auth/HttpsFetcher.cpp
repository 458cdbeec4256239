#include "server/auth/HttpsFetcher.h"

#include <httplib.h>

#include <arpa/inet.h>

#include <filesystem>
#include <optional>

namespace inkslate::server {

namespace {

struct ParsedURL {
    std::string scheme;  // "https" or "http"
    std::string host;    // without brackets
    std::string origin;  // scheme://host[:port]
    std::string path;    // from "/" on, with the query
};

std::optional<ParsedURL> parse(const std::string& url) {
    ParsedURL parsed;
    std::size_t rest = 0;
    if (url.starts_with("https://")) {
        parsed.scheme = "https";
        rest = 8;
    } else if (url.starts_with("http://")) {
        parsed.scheme = "http";
        rest = 7;
    } else {
        return std::nullopt;
    }
    std::size_t slash = url.find('/', rest);
    std::string authority = url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    parsed.path = slash == std::string::npos ? "/" : url.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        parsed.host = authority.substr(1, close - 1);
    } else {
        parsed.host = authority.substr(0, authority.find(':'));
    }
    parsed.origin = parsed.scheme + "://" + authority;
    return parsed;
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

bool HttpsFetcher::isAllowed(const std::string& url) {
    auto parsed = parse(url);
    return parsed && (parsed->scheme == "https" || isLoopback(parsed->host));
}

std::expected<std::string, std::string> HttpsFetcher::get(const std::string& url, std::size_t maxBytes) {
    auto parsed = parse(url);
    if (!parsed || !(parsed->scheme == "https" || isLoopback(parsed->host)))
        return std::unexpected("not an https address: " + url);
    httplib::Client client(parsed->origin);
    if (parsed->scheme == "https") {
        client.enable_server_certificate_verification(true);
        const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
        if (std::filesystem::exists(bundle)) client.set_ca_cert_path(bundle);
    }
    client.set_follow_location(false);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(10));
    client.set_write_timeout(std::chrono::seconds(10));
    std::string body;
    bool tooLarge = false;
    auto result = client.Get(parsed->path, [&](const char* data, std::size_t size) {
        if (body.size() + size > maxBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (tooLarge) return std::unexpected("answer too large from " + url);
    if (!result) return std::unexpected("cannot fetch " + url + ": " + httplib::to_string(result.error()));
    if (result->status != 200)
        return std::unexpected("fetching " + url + " answered " + std::to_string(result->status));
    return body;
}

}  // namespace inkslate::server
