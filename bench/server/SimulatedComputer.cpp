/*
 * Plays one syncing client against a server on the local host and times it. A push announces
 * random bytes with their SHA-256 digest, uploads them where the answer says and commits the same
 * id and digest; a pull walks pages from a cursor and checks each download's digest. Both stop at
 * the first failing step, and only a call that succeeds to the end adds a latency sample. Ids and
 * content come from one seeded generator, so seed and call order settle them.
 */
#include "bench/server/SimulatedComputer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <strings.h>

#include <chrono>
#include <cstdio>

namespace inkslate::bench {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t changeSize = 300;  // a typed sentence or two, encoded

std::string hexOf(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

// Byte 6 gets 4 as its high half (version 4) and byte 8 gets binary 10 as its top bits (the
// variant): 0xff becomes 0x4f and 0xbf.
std::string uuid(std::mt19937_64& random) {
    unsigned char bytes[16];
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    std::string hex = hexOf(bytes, 16);
    std::string text = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                       hex.substr(16, 4) + "-" + hex.substr(20);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The path and query of a presigned address on the service.
std::string pathOf(const std::string& url) {
    std::size_t scheme = url.find("://");
    // Starting three past the scheme mark skips its slashes: with "://" at index 4 the search
    // starts at 7 and finds the slash after the host.
    std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The missing response is tested first because result may be dereferenced only when it holds one.
// A status outside 200 to 299 then counts as failure, with at most 200 bytes of the body quoted.
bool failed(const httplib::Result& result, const char* step, std::string& error) {
    if (!result) {
        error = std::string(step) + ": " + httplib::to_string(result.error());
        return true;
    }
    if (result->status < 200 || result->status >= 300) {
        error = std::string(step) + ": status " + std::to_string(result->status) + " " + result->body.substr(0, 200);
        return true;
    }
    return false;
}

}  // namespace

SimulatedComputer::SimulatedComputer(int port, std::string token, std::uint64_t seed, const std::string& source)
    : client_(std::make_unique<httplib::Client>("127.0.0.1", port)),
      authorization_("Bearer " + std::move(token)),
      random_(seed) {
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);  // as Qt's HTTP connections do
    client_->set_connection_timeout(std::chrono::seconds(30));
    client_->set_read_timeout(std::chrono::seconds(60));
    client_->set_write_timeout(std::chrono::seconds(60));
    // Drawn once, so every push of this computer goes to the same document.
    docId_ = uuid(random_);
    if (!source.empty()) {
        // The lambda copies source because it runs later, when the client opens a socket and the
        // constructor's reference may be gone. The zeroed address leaves the port at 0, so the
        // system picks a free one.
        client_->set_socket_options([source](socket_t socket) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            inet_pton(AF_INET, source.c_str(), &address.sin_addr);
            ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
            int yes = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
    }
}

SimulatedComputer::~SimulatedComputer() = default;

bool SimulatedComputer::push(std::string& error) {
    // The clock also covers making and hashing the content, not just the requests.
    const auto start = Clock::now();
    std::string data(changeSize, '\0');
    for (char& c : data) c = static_cast<char>(random_());
    const std::string digest = sha256Hex(data);
    const std::string id = uuid(random_);
    const httplib::Headers auth{{"Authorization", authorization_}};

    json prepare{{"chunks", json::array({{{"clientChunkId", id},
                                          {"docId", docId_},
                                          {"size", data.size()},
                                          {"sha256", digest}}})}};
    auto prepared = client_->Post("/api/sync/prepare", auth, prepare.dump(), "application/json");
    if (failed(prepared, "prepare", error)) return false;
    // With exceptions off, bad JSON parses to a discarded value, which is_object() rejects below,
    // so it ends as an error and not a throw.
    json answer = json::parse(prepared->body, nullptr, false);
    if (!answer.is_object() || !answer.contains("uploads")) {
        error = "prepare: no uploads";
        return false;
    }
    for (const json& upload : answer["uploads"]) {
        httplib::Headers headers;
        std::string contentType = "application/octet-stream";
        for (auto& [name, value] : upload["headers"].items()) {
            // Header names ignore case. The content type is kept apart because Put takes it as its
            // own argument; the other headers go out as given, without the bearer token.
            if (strcasecmp(name.c_str(), "Content-Type") == 0)
                contentType = value.get<std::string>();
            else
                headers.emplace(name, value.get<std::string>());
        }
        auto put = client_->Put(pathOf(upload["url"].get<std::string>()), headers, data, contentType);
        if (failed(put, "upload", error)) return false;
    }
    json commit{{"chunks", json::array({{{"clientChunkId", id},
                                         {"docId", docId_},
                                         {"docType", "note"},
                                         {"isSnapshot", false},
                                         {"size", data.size()},
                                         {"sha256", digest}}})}};
    auto committed = client_->Post("/api/sync/commit", auth, commit.dump(), "application/json");
    if (failed(committed, "commit", error)) return false;
    pushes.add(millisecondsSince(start));
    return true;
}

bool SimulatedComputer::pull(std::string& error) {
    const auto start = Clock::now();
    const httplib::Headers auth{{"Authorization", authorization_}};
    for (;;) {
        auto page = client_->Get("/api/sync/pull?since=" + std::to_string(cursor_) + "&limit=200", auth);
        if (failed(page, "pull", error)) return false;
        json answer = json::parse(page->body, nullptr, false);
        if (!answer.is_object() || !answer.contains("chunks")) {
            error = "pull: no chunks";
            return false;
        }
        for (const json& chunk : answer["chunks"]) {
            auto download = client_->Get(pathOf(chunk["url"].get<std::string>()));
            if (failed(download, "download", error)) return false;
            // hexOf writes lower case, so the listed digest must be lower case too to match.
            if (sha256Hex(download->body) != chunk["sha256"].get<std::string>()) {
                error = "download: digest differs";
                return false;
            }
            // Moves only after the chunk's digest matched, so a failed pull resumes from here:
            // with seqs 5 and 6 and a bad download of 6, cursor_ stays at 5. The max keeps it from
            // going back, and the next page is requested from it.
            cursor_ = std::max(cursor_, chunk["seq"].get<std::int64_t>());
        }
        // A missing hasMore counts as the last page.
        if (!answer.value("hasMore", false)) break;
    }
    pulls.add(millisecondsSince(start));
    return true;
}

}  // namespace inkslate::bench
