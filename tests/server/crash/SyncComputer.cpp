/*
 * Plays one computer's side of the sync protocol over HTTP and turns each unexpected outcome into
 * a failure value that names the request. Each request opens a new client on the next port in
 * turn, so no step relies on a connection or process used before. A session token must be set
 * first, by signing in or by handing one over, since preparing, committing, pulling and signing
 * out send it as a bearer header. Uploads and downloads send no token and rely on the signed
 * address alone. A push chains prepare, uploads and commit, and stops at the first failure.
 */
#include "tests/server/crash/SyncComputer.h"

#include "server/crypto/Crypto.h"

#include <httplib.h>
#include <nlohmann/json.hpp>


namespace inkslate::test {

using nlohmann::json;

namespace {

constexpr const char* jsonType = "application/json";

// The timeouts bound how long a stuck service can hold up a test: when one runs out, the call
// yields an error instead of an answer, which callers report as status 0.
httplib::Client clientFor(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(20));
    client.set_write_timeout(std::chrono::seconds(20));
    // Headers and body go out in two writes; without this the body waits for a delayed ACK.
    client.set_tcp_nodelay(true);
    return client;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// The answer's JSON, or the failure of `request` when there was none or it was not `expected`.
std::expected<json, SyncFailure> jsonAnswer(const char* request, const httplib::Result& answer, int expected = 200) {
    // Status 0 is what unanswered() tests for, so it is kept for requests that got no HTTP answer.
    if (!answer) return std::unexpected(SyncFailure{request, 0, httplib::to_string(answer.error())});
    if (answer->status != expected) return std::unexpected(SyncFailure{request, answer->status, answer->body});
    // With exceptions turned off, a malformed body comes back as a discarded value and becomes a
    // failure like the others.
    json body = json::parse(answer->body, nullptr, false);
    if (body.is_discarded()) return std::unexpected(SyncFailure{request, answer->status, "not JSON: " + answer->body});
    return body;
}

}  // namespace

std::string SyncFailure::describe() const {
    return request + (status == 0 ? " got no answer (" + message + ")"
                                  : " answered " + std::to_string(status) + ": " + message);
}

SyncComputer::SyncComputer(std::vector<int> ports, std::size_t firstPort)
    : ports_(std::move(ports)), next_(firstPort) {}

// With three ports and a first port of 2, requests go to indexes 2, 0, 1, 2 and so on. The list
// must not be empty, as the remainder would divide by zero.
int SyncComputer::nextPort() { return ports_[next_++ % ports_.size()]; }

// Cuts off whatever precedes "/transfer/", so the host and port in the address don't decide which
// process serves it. An address without that part is returned whole.
std::string SyncComputer::transferPath(const std::string& address) {
    const std::size_t path = address.find("/transfer/");
    return path == std::string::npos ? address : address.substr(path);
}

std::expected<void, SyncFailure> SyncComputer::signIn(const TestOpenIdProvider& provider, const std::string& clientId,
                                                      const std::string& subject) {
    // The counter makes each sign-in's nonce new for this object: "ada-nonce-1", then
    // "ada-nonce-2". The same value goes into the signed claims and the request body.
    const std::string nonce = subject + "-nonce-" + std::to_string(++nonces_);
    IdTokenClaims claims;
    claims.subject = subject;
    claims.email = subject + "@example.com";
    claims.audience = clientId;
    claims.nonce = nonce;
    const json body{{"provider", "google"},
                    {"idToken", {{"token", provider.sign(claims)}, {"nonce", nonce}}},
                    {"additionalData", {{"deviceName", "Computer of " + subject}}}};
    auto answer = clientFor(nextPort()).Post("/api/auth/sign-in/social", body.dump(), jsonType);
    auto user = jsonAnswer("sign-in", answer);
    if (!user) return std::unexpected(user.error());
    if (!answer->has_header("set-auth-token") || !user->contains("user"))
        return std::unexpected(SyncFailure{"sign-in", 200, "no session in " + answer->body});
    // The token comes from a header, not the JSON body. It is replaced only here, so a failed
    // sign-in leaves an earlier session in use.
    token_ = answer->get_header_value("set-auth-token");
    accountId_ = (*user)["user"].value("id", "");
    return {};
}

std::expected<std::map<std::string, std::string>, SyncFailure> SyncComputer::prepare(
    const std::vector<ChunkToPush>& chunks) {
    json prepared = json::array();
    for (const ChunkToPush& chunk : chunks) {
        prepared.push_back({{"clientChunkId", chunk.clientChunkId},
                            {"docId", chunk.docId},
                            {"size", chunk.data.size()},
                            {"sha256", server::crypto::sha256Hex(chunk.data)}});
    }
    auto plan = jsonAnswer("prepare", clientFor(nextPort()).Post("/api/sync/prepare", bearer(token_),
                                                                 json{{"chunks", prepared}}.dump(), jsonType));
    if (!plan) return std::unexpected(plan.error());
    std::map<std::string, std::string> addresses;
    // Chunks the service doesn't list get no entry, and push() takes a missing entry to mean that
    // there is nothing to upload.
    for (const json& upload : plan->value("uploads", json::array()))
        addresses[upload.value("clientChunkId", "")] = upload.value("url", "");
    return addresses;
}

std::expected<std::vector<std::int64_t>, SyncFailure> SyncComputer::push(const std::vector<ChunkToPush>& chunks) {
    auto addresses = prepare(chunks);
    if (!addresses) return std::unexpected(addresses.error());
    for (const ChunkToPush& chunk : chunks) {
        const auto address = addresses->find(chunk.clientChunkId);
        if (address == addresses->end()) continue;
        auto put = clientFor(nextPort()).Put(transferPath(address->second), chunk.data, "application/octet-stream");
        // Returning here skips the commit, though earlier chunks of the batch may already be
        // uploaded. A caller that pushes again starts over from prepare.
        if (!put) return std::unexpected(SyncFailure{"upload", 0, httplib::to_string(put.error())});
        if (put->status != 200) return std::unexpected(SyncFailure{"upload", put->status, put->body});
    }
    return commit(chunks);
}

std::expected<std::vector<std::int64_t>, SyncFailure> SyncComputer::commit(const std::vector<ChunkToPush>& chunks) {
    json batch = json::array();
    for (const ChunkToPush& chunk : chunks) {
        batch.push_back({{"clientChunkId", chunk.clientChunkId},
                         {"docId", chunk.docId},
                         {"docType", "note"},
                         {"isSnapshot", false},
                         {"size", chunk.data.size()},
                         {"sha256", server::crypto::sha256Hex(chunk.data)}});
    }
    auto answer = jsonAnswer("commit", clientFor(nextPort()).Post("/api/sync/commit", bearer(token_),
                                                                  json{{"chunks", batch}}.dump(), jsonType));
    if (!answer) return std::unexpected(answer.error());
    // Keyed by id, so the results may come in any order and are put back into batch order below.
    std::map<std::string, std::int64_t> seqs;
    for (const json& result : answer->value("results", json::array()))
        seqs[result.value("clientChunkId", "")] = result.value("seq", std::int64_t{0});
    std::vector<std::int64_t> inOrder;
    for (const ChunkToPush& chunk : chunks) {
        const auto seq = seqs.find(chunk.clientChunkId);
        // Comparing sizes also catches extra results and repeated ids: two chunks sharing an id
        // leave one map entry against a batch of two, which fails. An empty batch never gets here
        // and yields an empty list.
        if (seq == seqs.end() || seqs.size() != chunks.size())
            return std::unexpected(SyncFailure{"commit", 200, "results do not match the batch: " + answer->dump()});
        inOrder.push_back(seq->second);
    }
    return inOrder;
}

std::expected<std::vector<PulledChunk>, SyncFailure> SyncComputer::pullAll(int pageSize, std::int64_t* latestSeq) {
    std::vector<PulledChunk> pulled;
    // The cursor is the sequence number of the last chunk downloaded: after a page ending at 25,
    // the next request asks for since=25.
    for (std::int64_t since = 0;;) {
        const std::string query = "/api/sync/pull?since=" + std::to_string(since) + "&limit=" + std::to_string(pageSize);
        auto page = jsonAnswer("pull", clientFor(nextPort()).Get(query, bearer(token_)));
        if (!page) return std::unexpected(page.error());
        // A missing "chunks" becomes null here, which loops zero times and counts as empty, so the
        // pull ends below.
        const json& chunks = (*page)["chunks"];
        const std::int64_t before = since;
        for (const json& listed : chunks) {
            auto download = clientFor(nextPort()).Get(transferPath(listed.value("url", "")));
            if (!download) return std::unexpected(SyncFailure{"download", 0, httplib::to_string(download.error())});
            if (download->status != 200) return std::unexpected(SyncFailure{"download", download->status, download->body});
            pulled.push_back({listed.value("seq", std::int64_t{0}), listed.value("docId", ""),
                              listed.value("sha256", ""), download->body});
            since = pulled.back().seq;
        }
        // Written again for each page, so it may already hold a value when a later page fails.
        if (latestSeq) *latestSeq = page->value("latestSeq", std::int64_t{0});
        if (!page->value("hasMore", false) || chunks.empty()) return pulled;
        // Without this check, a page that ends at or below the old cursor while promising more
        // would be requested forever.
        if (since <= before) return std::unexpected(SyncFailure{"pull", 200, "a page that did not advance"});
    }
}

std::expected<void, SyncFailure> SyncComputer::signOut() {
    auto answer = jsonAnswer("sign-out", clientFor(nextPort()).Post("/api/auth/sign-out", bearer(token_), "{}", jsonType));
    if (!answer) return std::unexpected(answer.error());
    // The token stays set, so later requests from this object still send that of the ended
    // session.
    return {};
}

}  // namespace inkslate::test
