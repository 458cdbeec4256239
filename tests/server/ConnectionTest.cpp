/*
 * Checks how the service treats its connections: bodies over the bound, clients that stall, reuse
 * after a refusal, an orderly stop, and two services on one database. Where the exact bytes
 * matter, Connection writes raw HTTP to a socket; elsewhere httplib does the talking.
 * uploadAddress() obtains a transfer address, which some tests then use at a different service
 * from the one that made it. Several tests also ask the store directly whether the bytes were
 * kept.
 */
#include "tests/server/ServiceHarness.h"

#include "server/service/HttpSyncService.h"
#include "tests/server/support/ForwardingSyncStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <thread>

namespace inkslate::test {
namespace {

using nlohmann::json;

// A socket to the service that says exactly what the test writes and reads one answer back
// (waiting ten seconds at most).
class Connection {
public:
    explicit Connection(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Set before connect(), because the TCP handshake already settles the window from it. A
        // value of 0 leaves the system's own size.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Connection() { ::close(fd_); }
    // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise SIGPIPE and
    // end the whole test binary.
    void send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // One answer: its head and as many body bytes as it declares.
    std::string readAnswer() {
        std::string text;
        char buffer[4096];
        for (;;) {
            // Searched again after every read, since the blank line may arrive split over two of
            // them.
            const std::size_t head = text.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t field = text.find("Content-Length: ");
                // The 16 skips the field's name, colon and space. A match beyond the head belongs
                // to the body, and a missing field gives npos, which is never below head, so both
                // count as length 0.
                const std::size_t length = field < head ? std::stoul(text.substr(field + 16)) : 0;
                if (text.size() >= head + 4 + length) return text;
            }
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero means the service closed the connection, a negative value a timeout or an
            // error. Both return what has come so far, so a test sees an empty or cut-off text
            // instead of hanging.
            if (got <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
};

// Announces one chunk with its true size and SHA-256 and returns the address the service gives for
// uploading it. No bytes are sent yet; that is left to the caller.
std::string uploadAddress(ServiceHarness& harness, const std::string& token, const std::string& bytes) {
    json prepare{{"chunks", json::array({{{"clientChunkId", "00000000-0000-4000-8000-000000000001"},
                                          {"docId", "doc"},
                                          {"size", bytes.size()},
                                          {"sha256", sha256Hex(bytes)}}})}};
    return json::parse(harness.postJson("/api/sync/prepare", prepare, token)->body)["uploads"][0]["url"];
}

TEST(ConnectionTest, ABodyPastItsBoundIsRefusedBeforeItIsRead) {
    ServiceHarness harness("sqlite", [](server::ServiceConfig& config) { config.maxJsonBody = 4096; });
    const std::string token = harness.signIn("alice");
    Connection declared(harness.service->port());
    // The head announces 100000000 bytes but only ten follow, so an answer can come only from the
    // declared length and not from reading the body.
    declared.send("POST /api/sync/prepare HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                  "\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{\"chunks\":");
    const std::string answer = declared.readAnswer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    // The rest of the body is never read and would be taken for the next request, so the
    // connection has to end.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;

    // Without a declared length the bound holds as the bytes arrive.
    const std::string bytes = "five!";
    Connection chunked(harness.service->port());
    // The address was made for five bytes. The first chunk fills that exactly, and the second
    // takes the body to ten.
    chunked.send("PUT " + harness.pathOf(uploadAddress(harness, token, bytes)) +
                 " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfive!\r\n5\r\nmore!\r\n0\r\n\r\n");
    const std::string refused = chunked.readAnswer();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
    // The store finds a session by the hash of its token, not by the token itself.
    auto account = (*harness.store->sessionAccount(sha256Hex(token)))->id;
    // The hash is still listed as missing: the first five bytes match what was announced, yet
    // nothing was kept of the refused upload.
    EXPECT_EQ(harness.store->missingBytes(account, {sha256Hex(bytes)})->size(), 1u);
}

TEST(ConnectionTest, StalledAndDeafClientsHoldNoThread) {
    ServiceHarness harness("sqlite", [](server::ServiceConfig& config) {
        // With one thread of each kind, a single client holding either would leave the health
        // request below without an answer.
        config.workerThreads = 1;
        config.ioThreads = 1;
        config.headerTimeout = std::chrono::seconds(5);
    });
    const std::string token = harness.signIn("alice");
    // Bytes larger than the socket buffers hold, so a client that never reads stalls the write.
    const std::string large(6 << 20, 'x');
    const std::string address = uploadAddress(harness, token, large);
    ASSERT_EQ(harness.put(address, large)->status, 200);
    // The upload alone only stores bytes; the commit makes them a chunk, which pull then lists
    // with a download address.
    json commit{{"chunks", json::array({{{"clientChunkId", "00000000-0000-4000-8000-000000000001"},
                                         {"docId", "doc"},
                                         {"docType", "note"},
                                         {"isSnapshot", false},
                                         {"size", large.size()},
                                         {"sha256", sha256Hex(large)}}})}};
    ASSERT_EQ(harness.postJson("/api/sync/commit", commit, token)->status, 200);
    const std::string download = json::parse(harness.get("/api/sync/pull", token)->body)["chunks"][0]["url"];

    // A receive buffer of 4096 bytes fills at once, and as the test never reads from it, the
    // service cannot finish writing its 6 MiB.
    Connection deaf(harness.service->port(), 4096);
    deaf.send("GET " + harness.pathOf(download) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Connection stalled(harness.service->port());
    // The head breaks off inside a field name, with no blank line, so the service has to go on
    // waiting for the rest.
    stalled.send("GET /health HTTP/1.1\r\nHo");
    // Neither holds a thread: the service answers at once, on its one network and one worker thread.
    httplib::Client client = harness.client();
    // Well inside the stalled head's deadline, with room for a loaded machine.
    client.set_read_timeout(std::chrono::milliseconds(4500));
    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // The head that never ends is cut off at its deadline (the stream closes it, then the line
    // is logged).
    EXPECT_EQ(stalled.readAnswer(), "");
    // The 408 is looked for in the log, because the client is sent nothing.
    auto logged = [&] {
        return std::ranges::any_of(harness.logLines(),
                                   [](const std::string& line) { return line.find(" - 408 ") != std::string::npos; });
    };
    // The client may see the close before the line is written, so the log is polled, for 100 * 20
    // ms = 2 s at most.
    for (int wait = 0; wait < 100 && !logged(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(logged());
}

TEST(ConnectionTest, ARefusedRequestLeavesItsConnectionUsableForTheNext) {
    ServiceHarness harness("sqlite");
    Connection connection(harness.service->port());
    const std::string body = R"({"chunks":[]})";
    for (const char* path : {"/api/sync/prepare", "/api/nowhere"}) {
        connection.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nobody\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
        const std::string refused = connection.readAnswer();
        // Either status will do for either path; the test is about the connection, not about which
        // check refuses first.
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 401") || refused.starts_with("HTTP/1.1 404")) << refused;
        EXPECT_EQ(refused.find("Connection: close"), std::string::npos) << refused;
    }
    // Sent on the same socket: were the 13 body bytes of a refused request left unread, they would
    // stand in front of this one and spoil it.
    connection.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string health = connection.readAnswer();
    EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
}

// A store whose byte writes wait until the test lets them go.
class GatedStore final : public ForwardingSyncStore {
public:
    explicit GatedStore(std::shared_ptr<server::SyncStore> inner) : ForwardingSyncStore(std::move(inner)) {}
    // entered tells the test that a write has reached the store, and release lets that write go
    // on. A latch cannot be raised again, and counting below zero is undefined, so one GatedStore
    // serves a single putBytes().
    std::latch entered{1};
    std::latch release{1};

    std::expected<void, server::StoreError> putBytes(const std::string& a, const std::string& s, const std::string& b,
                                                     std::int64_t n) override {
        // This runs on a thread of the service, which stays blocked here until the test opens
        // release.
        entered.count_down();
        release.wait();
        return inner_->putBytes(a, s, b, n);
    }
};

TEST(ConnectionTest, StoppingFinishesTheRequestInFlight) {
    ServiceHarness harness("sqlite");
    const std::string token = harness.signIn("alice");
    // Wrapping the harness's store gives the second service the same sessions and transfer
    // addresses, while its byte writes pass the gate.
    auto gated = std::make_shared<GatedStore>(harness.store);
    server::ServiceConfig config;
    // Port 0 lets the system pick a free port, which port() reports after the start.
    config.port = 0;
    auto service = server::SyncService::start(config, gated);
    ASSERT_TRUE(service) << service.error();
    const std::string bytes = "in flight";
    const std::string address = uploadAddress(harness, token, bytes);
    // Cuts off the base address except its last character, the slash that the path has to begin
    // with.
    const std::string path = address.substr(harness.service->baseURL().size() - 1);

    auto upload = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", (*service)->port());
        return client.Put(path, bytes, "application/octet-stream");
    });
    // Makes sure the upload is already inside the store before the stop is asked for.
    gated->entered.wait();
    // On a thread of its own, because stop() may wait for the upload, which cannot end before the
    // next line opens the gate.
    auto stopping = std::async(std::launch::async, [&] { (*service)->stop(); });
    gated->release.count_down();
    auto answer = upload.get();
    stopping.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    auto account = (*harness.store->sessionAccount(sha256Hex(token)))->id;
    // The answer is not enough: the bytes must also have reached the store behind the gate.
    EXPECT_TRUE(harness.store->missingBytes(account, {sha256Hex(bytes)})->empty());
}

TEST(ConnectionTest, ServicesOnOneDatabaseShareSessionsAndTransferAddresses) {
    ServiceHarness harness("sqlite");
    const std::string token = harness.signIn("alice");
    server::ServiceConfig config;
    config.port = 0;
    config.issuers.push_back({harness.provider.issuer(), {ServiceHarness::clientId}});
    // A second store object on the same folder, so whatever the services share has to pass through
    // the database and not through memory.
    auto secondStore = server::openSyncStore("sqlite", harness.dataFolder());
    ASSERT_TRUE(secondStore);
    auto second = server::SyncService::start(config, std::move(*secondStore));
    ASSERT_TRUE(second) << second.error();
    httplib::Client other("127.0.0.1", (*second)->port());

    const std::string bytes = "made on one, stored through the other";
    const std::string address = uploadAddress(harness, token, bytes);
    const std::string path = address.substr(harness.service->baseURL().size() - 1);
    // The first service made this address, yet the second accepts it once the first one's base is
    // cut off.
    EXPECT_EQ(other.Put(path, bytes, "application/octet-stream")->status, 200);
    // The session token also comes from the first service.
    EXPECT_EQ(other.Get("/api/sync/pull", {{"Authorization", "Bearer " + token}})->status, 200);
}

}  // namespace
}  // namespace inkslate::test
