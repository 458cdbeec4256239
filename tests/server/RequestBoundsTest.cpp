/*
 * Drives a running service over HTTP, once per store backend, to check how it treats malformed
 * requests, stalled connections and sensitive values in its log. The fixture starts a harness with
 * small body and upload limits and signs in, and the tests share that harness and session token.
 * Requests start from one valid chunk description, which each test alters as needed. Content moves
 * in a fixed order: prepare yields an upload address, the bytes are put there, commit records the
 * chunk, and pull returns a download address. Ordinary calls go through an HTTP client, while raw
 * sockets play clients that stop halfway.
 */
#include "tests/server/ServiceHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace inkslate::test {
namespace {

using nlohmann::json;

// Used both as the configured limit and to size the oversized body, so the two stay in step: 65536
// bytes are configured and the case sends 65537.
constexpr std::int64_t jsonLimit = 64 * 1024;

// Builds a chunk entry whose size and digest both describe the five characters of "bytes". A
// caller passes just the fields it wants different, so a rejection can be traced to that field.
json chunk(json changes = json::object()) {
    json entry{{"clientChunkId", "00000000-0000-4000-8000-000000000001"},
               {"docId", "doc"},
               {"docType", "note"},
               {"isSnapshot", false},
               {"size", 5},
               {"sha256", sha256Hex("bytes")}};
    // Replaces keys that already exist and adds those the base entry lacks, such as
    // supersedesUpTo.
    entry.update(changes);
    return entry;
}

json chunks(json entry) {
    return json{{"chunks", json::array({entry})}};
}

// A connection that speaks only when told to, and never reads unless told to.
class RawClient {
public:
    // A constructor cannot use ASSERT macros, because they return a value-less result, so the
    // outcome of connect is kept for the test to check through connected(). The small receive
    // buffer leaves most of a large answer waiting on the sender's side.
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // The connection lasts as long as the object. The test holds clients by unique_ptr, so moving
    // one into a vector moves the pointer and the descriptor is closed once.
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. A failed assertion here is recorded but leaves only this
    // function, not the calling test.
    void send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

private:
    int fd_;
    bool connected_ = false;
};

// The parameter names the store backend. GoogleTest builds a new fixture for each test, so every
// test signs in again on its own harness.
class RequestBoundsTest : public ::testing::TestWithParam<std::string> {
protected:
    // The 4 MiB upload limit sits between the 3 MiB chunk that must be stored and the 5 MiB size
    // that must be refused. This member has to stay above token, whose initializer already calls
    // the harness.
    ServiceHarness harness{GetParam(), [](server::ServiceConfig& config) {
                               config.maxJsonBody = jsonLimit;
                               config.maxUpload = 4 << 20;
                           }};
    std::string token = harness.signIn("alice");
};

TEST_P(RequestBoundsTest, BadRequestsGetAnErrorAnswerAndStoreNothing) {
    // The authorization value "session" stands for the fixture's token, an empty one sends no
    // header, and anything else is sent as written.
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        std::string contentType = "application/json";
        std::string authorization = "session";
        int status;
    };
    const std::string longText(300, 'd');
    // At roughly 190 bytes an entry, 101 of them take about 19 KB, well under the JSON limit, so
    // the expected answer is 400 for the count and not 413 for the length.
    std::vector<json> hundredAndOne(101, chunk());
    // Bodies meant to fail on content must stay below jsonLimit, or they would test the length
    // check instead: the nested one has 30000 opening and 30000 closing brackets, 60000 bytes
    // against 65536. The size cases cover a negative number, a string, a value above maxUpload,
    // and 18446744073709551615, the largest unsigned 64-bit integer, which would become -1 if
    // squeezed into a signed one.
    const std::vector<Case> cases{
        {"no token", "POST", "/api/sync/prepare", chunks(chunk()).dump(), "application/json", "", 401},
        {"unknown token", "POST", "/api/sync/commit", chunks(chunk()).dump(), "application/json",
         "Bearer " + std::string(64, 'a'), 401},
        {"other scheme", "GET", "/api/sync/pull", "", "application/json", "Basic YTpi", 401},
        {"not declared JSON", "POST", "/api/sync/prepare", chunks(chunk()).dump(), "text/plain", "session", 415},
        {"not JSON", "POST", "/api/sync/prepare", "{chunks:", "application/json", "session", 400},
        {"not an object", "POST", "/api/sync/commit", "[]", "application/json", "session", 400},
        {"deeply nested", "POST", "/api/sync/commit", std::string(30000, '[') + std::string(30000, ']'),
         "application/json", "session", 400},
        {"chunks not a list", "POST", "/api/sync/prepare", R"({"chunks":"x"})", "application/json", "session", 400},
        {"too many chunks", "POST", "/api/sync/commit", json{{"chunks", hundredAndOne}}.dump(), "application/json",
         "session", 400},
        {"id not a UUID", "POST", "/api/sync/commit", chunks(chunk({{"clientChunkId", "../x"}})).dump(),
         "application/json", "session", 400},
        {"digest with a path", "POST", "/api/sync/prepare", chunks(chunk({{"sha256", "../../etc/passwd"}})).dump(),
         "application/json", "session", 400},
        {"digest in capitals", "POST", "/api/sync/commit", chunks(chunk({{"sha256", std::string(64, 'A')}})).dump(),
         "application/json", "session", 400},
        {"negative size", "POST", "/api/sync/prepare", chunks(chunk({{"size", -1}})).dump(), "application/json",
         "session", 400},
        {"size as text", "POST", "/api/sync/commit", chunks(chunk({{"size", "5"}})).dump(), "application/json",
         "session", 400},
        {"size past the upload bound", "POST", "/api/sync/prepare", chunks(chunk({{"size", 5 << 20}})).dump(),
         "application/json", "session", 400},
        {"huge size", "POST", "/api/sync/prepare", chunks(chunk({{"size", 18446744073709551615ull}})).dump(),
         "application/json", "session", 400},
        {"unknown docType", "POST", "/api/sync/commit", chunks(chunk({{"docType", "folder"}})).dump(),
         "application/json", "session", 400},
        {"isSnapshot as text", "POST", "/api/sync/commit", chunks(chunk({{"isSnapshot", "yes"}})).dump(),
         "application/json", "session", 400},
        {"docId too long", "POST", "/api/sync/commit", chunks(chunk({{"docId", longText}})).dump(), "application/json",
         "session", 400},
        {"negative supersedesUpTo", "POST", "/api/sync/commit", chunks(chunk({{"supersedesUpTo", -1}})).dump(),
         "application/json", "session", 400},
        {"negative cursor", "GET", "/api/sync/pull?since=-1", "", "", "session", 400},
        {"cursor not a number", "GET", "/api/sync/pull?since=abc", "", "", "session", 400},
        {"limit in exponent form", "GET", "/api/sync/pull?limit=1e3", "", "", "session", 400},
        {"hash not text", "POST", "/api/assets/download-urls", R"({"hashes":[1]})", "application/json", "session", 400},
        {"asset without type", "POST", "/api/assets/prepare",
         json{{"assets", {{{"sha256", sha256Hex("x")}, {"size", 1}}}}}.dump(), "application/json", "session", 400},
        {"sign-in without token", "POST", "/api/auth/sign-in/social",
         R"({"provider":"google","idToken":{"nonce":"n"},"additionalData":{"deviceName":"d"}})", "application/json", "",
         400},
        {"sign-in nonce a number", "POST", "/api/auth/sign-in/social",
         R"({"provider":"google","idToken":{"token":"a.b.c","nonce":5},"additionalData":{"deviceName":"d"}})",
         "application/json", "", 400},
        {"body past the bound", "POST", "/api/sync/prepare", std::string(jsonLimit + 1, ' '), "application/json",
         "session", 413},
        {"unknown route", "GET", "/api/sync/everything", "", "", "session", 404},
        {"unknown route with a body", "POST", "/api/admin", "{}", "application/json", "session", 404},
        {"wrong method", "GET", "/api/sync/commit", "", "", "session", 404},
        {"transfer of no digest", "GET", "/transfer/..%2F..%2Fetc", "", "", "", 404},
        {"transfer unsigned", "GET", "/transfer/" + sha256Hex("bytes"), "", "", "", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client for each case keeps a connection left over from one refused request from
        // affecting the next.
        httplib::Client client = harness.client();
        httplib::Headers headers;
        if (c.authorization == "session")
            headers.emplace("Authorization", "Bearer " + token);
        else if (!c.authorization.empty())
            headers.emplace("Authorization", c.authorization);
        // GET cases ignore the body and content type columns, which is why those are often empty.
        httplib::Result answer = c.method == "GET" ? client.Get(c.path, headers)
                                                   : client.Post(c.path, headers, c.body, c.contentType.c_str());
        // The result is empty when no response arrived, for instance after a dropped connection,
        // so this must come before the dereference.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // With exceptions off, a body that is not JSON parses to a discarded value, and
        // is_object() then stops the check before any indexing. A missing key reads as null and
        // fails is_string().
        json error = json::parse(answer->body, nullptr, false);
        EXPECT_TRUE(error.is_object() && error["error"].is_string() && error["message"].is_string()) << answer->body;
    }
    // After all the refusals the account's sequence is still 0, so no commit took effect.
    auto page = json::parse(harness.get("/api/sync/pull", token)->body);
    EXPECT_EQ(page["latestSeq"], 0);
    // The store is asked directly, with the session looked up by the token's digest. One missing
    // entry means the content named by the base chunk was not stored.
    auto missing =
        harness.store->missingBytes((*harness.store->sessionAccount(sha256Hex(token)))->id, {sha256Hex("bytes")});
    EXPECT_EQ(missing->size(), 1u);
}

TEST_P(RequestBoundsTest, SlowAndStuckClientsDoNotHoldTheService) {
    // A large chunk, so that a client that never reads leaves the service blocked on writing it.
    const std::string large(3 << 20, 'z');
    // Size and digest must describe the 3 MiB string, since the same pair is sent again in the
    // commit below.
    json prepare{{"chunks", json::array({chunk({{"size", large.size()}, {"sha256", sha256Hex(large)}})})}};
    const std::string upload =
        json::parse(harness.postJson("/api/sync/prepare", prepare, token)->body)["uploads"][0]["url"];
    ASSERT_EQ(harness.put(upload, large)->status, 200);
    json commit = chunks(chunk({{"size", large.size()}, {"sha256", sha256Hex(large)}}));
    ASSERT_EQ(harness.postJson("/api/sync/commit", commit, token)->status, 200);
    const std::string download = json::parse(harness.get("/api/sync/pull", token)->body)["chunks"][0]["url"];

    // Keeps all six sockets open until the test ends; letting one go out of scope would close it
    // and free the service from waiting.
    std::vector<std::unique_ptr<RawClient>> stuck;
    for (int i = 0; i < 3; ++i) {
        auto headersForever = std::make_unique<RawClient>(harness.service->port());
        ASSERT_TRUE(headersForever->connected());
        // Stops inside a header name with no closing blank line, so the service is left with an
        // incomplete request.
        headersForever->send("GET /health HTTP/1.1\r\nHo");
        stuck.push_back(std::move(headersForever));
        auto neverReads = std::make_unique<RawClient>(harness.service->port());
        ASSERT_TRUE(neverReads->connected());
        // This request is complete, but nothing ever reads the answer, so it backs up once the
        // socket buffers are full.
        neverReads->send("GET " + harness.pathOf(download) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        stuck.push_back(std::move(neverReads));
    }
    // With three clients of each kind still hanging, both a plain route and one that needs the
    // session must answer, several times over.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(harness.get("/health", "")->status, 200);
        EXPECT_EQ(harness.get("/api/sync/pull", token)->status, 200);
    }
}

TEST_P(RequestBoundsTest, TheLogNamesRoutesNeverTokensOrSignatures) {
    httplib::Client client = harness.client();
    // Puts the requests below on one connection, which the reasoning about the final health
    // request depends on.
    client.set_keep_alive(true);
    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    const std::string bytes = "logged bytes";
    json prepare = chunks(chunk({{"size", bytes.size()}, {"sha256", sha256Hex(bytes)}}));
    auto prepared = client.Post("/api/sync/prepare", bearer, prepare.dump(), "application/json");
    const std::string address = json::parse(prepared->body)["uploads"][0]["url"];
    ASSERT_EQ(client.Put(harness.pathOf(address), bytes, "application/octet-stream")->status, 200);
    ASSERT_EQ(client.Get("/api/sync/pull?since=0", bearer)->status, 200);
    ASSERT_EQ(client.Get("/nowhere", bearer)->status, 404);
    // The last answer on this connection is written after every line before it was logged.
    ASSERT_EQ(client.Get("/health")->status, 200);

    const std::vector<std::string> lines = harness.logLines();
    // The spaces around each expected text pin down the whole path: " GET /api/sync/pull 200 "
    // would not match if "?since=0" had been logged too. The unknown path has to appear as "-".
    auto has = [&](const std::string& text) {
        return std::ranges::any_of(lines,
                                   [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has(" POST /api/auth/sign-in/social 200 "));
    EXPECT_TRUE(has(" POST /api/sync/prepare 200 "));
    EXPECT_TRUE(has(" PUT /transfer/{sha256} 200 "));
    EXPECT_TRUE(has(" GET /api/sync/pull 200 "));
    EXPECT_TRUE(has(" GET - 404 "));
    // Checks every line, including the sign-in made by the fixture, for the token, the word
    // "signature" and the content digest that was part of the upload.
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with("ms")) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("signature"), std::string::npos) << line;
        EXPECT_EQ(line.find(sha256Hex(bytes)), std::string::npos) << line;
    }
}

// The backend string becomes the test name suffix, so it must be unique and hold only characters
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Stores, RequestBoundsTest, ::testing::ValuesIn(storeBackends()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace inkslate::test
