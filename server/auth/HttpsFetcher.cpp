/*
 * Performs one blocking GET and hands back the body, or a message saying why there is none.
 * `parse` splits the address, and only https, or http to a loopback address, gets past the scheme
 * check that `isAllowed` and `get` share. `get` then resolves the host and drives connect,
 * optional TLS handshake, write and read as a chain of callbacks on its own `io_context`, so that
 * a call shares nothing with another call. Whichever step fails leaves its error in `failure`,
 * which is examined once the chain has ended.
 */
#include "server/auth/HttpsFetcher.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <chrono>
#include <optional>

namespace inkslate::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The pieces of an address that `parse` accepted: `host` is what gets resolved and matched against
// the certificate, while `authority` keeps brackets and port for the Host header.
struct ParsedURL {
    std::string scheme;  // "https" or "http"
    std::string host;    // without brackets
    std::string port;
    std::string authority;  // host[:port] as written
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
    // With user information let through, "user@host" would be taken whole as the host name, and
    // "user:pw@host" would give the host "user".
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    std::size_t portAt = std::string::npos;
    // An IPv6 address has colons of its own, so its brackets mark where it ends. For "[::1]:8080"
    // `close` is 4, the host is "::1" and the port starts at 6. Written without brackets, "::1"
    // has its first colon at 0, which leaves an empty host and is refused below.
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            portAt = close + 2;
        }
    } else {
        const std::size_t colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) portAt = colon + 1;
    }
    parsed.port = portAt == std::string::npos ? (parsed.scheme == "https" ? "443" : "80") : authority.substr(portAt);
    if (parsed.host.empty() || parsed.port.empty() || parsed.port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    parsed.authority = authority;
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
    // One deadline for the whole fetch: connecting, the TLS handshake, the request and the answer.
    constexpr auto deadline = std::chrono::seconds(15);
    net::io_context io;
    beast::error_code error;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(parsed->host, parsed->port, error);
    if (error) return std::unexpected("cannot fetch " + url + ": " + error.message());

    http::request<http::empty_body> request(http::verb::get, parsed->path, 11);
    request.set(http::field::host, parsed->authority);
    request.set(http::field::user_agent, "inkslate-sync-server");
    request.set(http::field::connection, "close");
    http::response_parser<http::string_body> answer;
    answer.body_limit(maxBytes);
    beast::flat_buffer buffer;
    beast::error_code failure;

    // Both kinds of stream share this chain; they differ only in `afterConnect`, which gets the
    // rest of the chain as its argument and calls it once the stream is ready for HTTP. The
    // handlers hold references to locals, which is sound because `io.run()` returns only after the
    // last handler has finished.
    auto exchange = [&](auto& stream, auto&& afterConnect) {
        // Set once and not renewed between steps, so a slow handshake leaves less time for the
        // answer. A step still pending when the time is up ends with a timeout error.
        beast::get_lowest_layer(stream).expires_after(deadline);
        beast::get_lowest_layer(stream).async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
            if (e) {
                failure = e;
                return;
            }
            afterConnect([&](beast::error_code e) {
                if (e) {
                    failure = e;
                    return;
                }
                http::async_write(stream, request, [&](beast::error_code e, std::size_t) {
                    if (e) {
                        failure = e;
                        return;
                    }
                    http::async_read(stream, buffer, answer, [&](beast::error_code e, std::size_t) { failure = e; });
                });
            });
        });
        io.run();
    };

    if (parsed->scheme == "https") {
        net::ssl::context tls(net::ssl::context::tls_client);
        const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
        // Where this bundle cannot be loaded, OpenSSL's own default locations are used instead.
        tls.load_verify_file(bundle, error);
        if (error) tls.set_default_verify_paths(error);
        tls.set_verify_mode(net::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        // The certificate must name the host; the host name goes out for servers of many names.
        SSL_set_tlsext_host_name(stream.native_handle(), parsed->host.c_str());
        stream.set_verify_callback(net::ssl::host_name_verification(parsed->host));
        exchange(stream, [&](auto next) { stream.async_handshake(net::ssl::stream_base::client, next); });
    } else {
        beast::tcp_stream stream(io);
        // Plain HTTP has no handshake, so the chain goes on at once with a success code.
        exchange(stream, [&](auto next) { next(beast::error_code()); });
    }
    // Must come before the general check, which would otherwise report an oversized body as a
    // failed connection.
    if (failure == http::error::body_limit) return std::unexpected("answer too large from " + url);
    if (failure) return std::unexpected("cannot fetch " + url + ": " + failure.message());
    // Redirects end here too: a 301 is an error, and its Location is not followed.
    if (answer.get().result_int() != 200)
        return std::unexpected("fetching " + url + " answered " + std::to_string(answer.get().result_int()));
    return std::move(answer.get().body());
}

}  // namespace inkslate::server
