/*
 * Starts the service in this process and opens raw loopback sockets against it, to show that
 * clients which are slow, silent, oversized or too many get closed or refused while others are
 * still served. Socket is the low-level client: it picks its own source address and reports
 * whether the service closed the connection or what status line came back. Ordinary traffic goes
 * through ServiceHarness, whose configuration callback also tightens the limits so that deadlines
 * pass within seconds.
 */
#include "tests/server/ServiceHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace inkslate::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Each side of a loopback connection is a descriptor of this process.
void raiseOpenFileLimit() {
    // The load test holds about 448 connections (300 trickling, 40 stalled, 100 idle, 8 flooding);
    // as both ends count, that is near 900 descriptors, close to the usual soft limit of 1024.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

// A connection to the service from a loopback address of the test's choice, so that attackers
// can come from many addresses as they would from outside.
class Socket {
public:
    Socket(int port, const std::string& from) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel can complete the handshake before the service accepts, so true here does not
        // mean that the service has kept the connection.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE
        // would end the test process, since the load test goes on writing after the service has
        // hung up.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Whether the service has closed its side, waiting up to `wait`; what it sent is dropped.
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto end = Clock::now() + wait;
        for (;;) {
            pollfd entry{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // A negative timeout would make poll wait forever, so a passed deadline becomes 0.
            // Bytes already waiting are still read in further passes, which lets a wait of 0 find
            // the close that lies behind an unread answer.
            if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return false;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
    }
    // The first line of the answer (waiting up to `wait`), or "" when there is none.
    std::string statusLine(std::chrono::milliseconds wait) {
        std::string text;
        const auto end = Clock::now() + wait;
        while (text.find("\r\n") == std::string::npos) {
            pollfd entry{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return {};
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return {};
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text.substr(0, text.find("\r\n"));
    }

private:
    int fd_;
    bool connected_ = false;
};

// The n-th attacking address, sixty connections to each.
std::string attacker(int n) {
    return "127.1." + std::to_string(n / 60 / 250) + "." + std::to_string(n / 60 % 250 + 1);
}

json chunkEntry(const std::string& id, const std::string& bytes) {
    return {{"clientChunkId", id}, {"docId", "doc"}, {"docType", "note"}, {"isSnapshot", false},
            {"size", bytes.size()}, {"sha256", sha256Hex(bytes)}};
}

// One push (prepare, upload, commit) and one pull; the failed step, or "".
std::string pushAndPull(ServiceHarness& harness, const std::string& token, int round) {
    const std::string bytes = "round " + std::to_string(round);
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", round);
    auto prepared = harness.postJson("/api/sync/prepare", {{"chunks", json::array({chunkEntry(id, bytes)})}}, token);
    if (!prepared || prepared->status != 200) return "prepare";
    const json answer = json::parse(prepared->body);
    for (const auto& upload : answer["uploads"]) {
        auto put = harness.put(upload["url"], bytes);
        if (!put || put->status != 200) return "upload";
    }
    auto committed = harness.postJson("/api/sync/commit", {{"chunks", json::array({chunkEntry(id, bytes)})}}, token);
    if (!committed || committed->status != 200)
        return "commit: " + (committed ? committed->body : std::string("no answer"));
    auto pulled = harness.get("/api/sync/pull?since=" + std::to_string(round), token);
    if (!pulled || pulled->status != 200) return "pull";
    return {};
}

TEST(HostileClientsTest, ASignedInComputerKeepsSyncingWhileOthersTrickleStallIdleAndFlood) {
    raiseOpenFileLimit();
    ServiceHarness harness("sqlite", [](server::ServiceConfig& config) {
        // The time limits lie well under the five seconds of the run, so they should have taken
        // effect before the sockets are counted. With one I/O thread, a connection that blocks it
        // would hold up alice too.
        config.headerTimeout = std::chrono::seconds(2);
        config.bodyGrace = std::chrono::seconds(1);
        config.minBodyRate = 64 << 10;
        config.idleTimeout = std::chrono::seconds(1);
        config.ioThreads = 1;
    });
    const int port = harness.service->port();
    const std::string token = harness.signIn("alice");
    const std::string mallory = harness.signIn("mallory");
    const auto begun = Clock::now();

    // 300 connections sending their heads a byte at a time.
    std::vector<std::unique_ptr<Socket>> tricklers;
    for (int i = 0; i < 300; ++i) {
        tricklers.push_back(std::make_unique<Socket>(port, attacker(i)));
        ASSERT_TRUE(tricklers.back()->connected());
    }
    // 40 uploads to addresses the service signed that stop after a quarter of their body.
    const std::string large(256 << 10, 'u');
    std::vector<std::unique_ptr<Socket>> stalled;
    for (int i = 0; i < 40; ++i) {
        // The number at the end gives every upload a hash of its own; equal bytes would share one.
        const std::string bytes = large + std::to_string(i);
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012d", i);
        auto prepared =
            harness.postJson("/api/sync/prepare", {{"chunks", json::array({chunkEntry(id, bytes)})}}, mallory);
        ASSERT_EQ(prepared->status, 200);
        const std::string address = json::parse(prepared->body)["uploads"][0]["url"];
        stalled.push_back(std::make_unique<Socket>(port, attacker(300 + i)));
        // The head announces the full length, but only 65536 of some 262145 bytes follow, and the
        // socket is then left open.
        ASSERT_TRUE(stalled.back()->send("PUT " + harness.pathOf(address) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                         std::to_string(bytes.size()) + "\r\n\r\n" + bytes.substr(0, bytes.size() / 4)));
    }

    // The threads use the locals around them by reference and stop on this flag, so it has to be
    // cleared and every thread joined before the test returns. Until then failures are collected
    // instead of asserted, since a fatal assertion would return with threads still joinable and
    // end the process.
    std::atomic<bool> attacking = true;
    // 100 connections that say nothing, each opened again as soon as the service closes it.
    std::atomic<int> reopened = 0;
    std::thread idlers([&] {
        std::vector<std::unique_ptr<Socket>> idle;
        for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Socket>(port, attacker(400 + i)));
        while (attacking) {
            for (int i = 0; i < 100; ++i) {
                if (!idle[i]->closedWithin(std::chrono::milliseconds(0))) continue;
                idle[i] = std::make_unique<Socket>(port, attacker(400 + i));
                ++reopened;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::thread trickle([&] {
        const std::string head = "POST /api/auth/sign-in/social HTTP/1.1\r\nHost: x\r\nX-Padding: ";
        // All sockets get the same byte on each pass, at most four a second. The head is 60 bytes
        // and would need 15 seconds, so none should be complete when the run ends; past its text
        // the padding header would simply grow.
        for (std::size_t at = 0; attacking; ++at) {
            for (auto& socket : tricklers) socket->send(std::string(1, at < head.size() ? head[at] : 'p'));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    // Anonymous 1 MiB bodies posted to sign-in, over and over.
    std::atomic<int> floods = 0;
    std::atomic<int> floodsRefused = 0;
    std::vector<std::thread> flooders;
    for (int f = 0; f < 8; ++f) {
        flooders.emplace_back([&, f] {
            const std::string body = "{\"provider\":\"" + std::string(1 << 20, 'x') + "\"}";
            while (attacking) {
                Socket socket(port, attacker(600 + f * 60));
                socket.send("POST /api/auth/sign-in/social HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
                // The result is not looked at, because a refusal given on the declared length
                // alone may close the connection before the whole body is written.
                socket.send(body);
                ++floods;
                // A connection dropped without an answer gives an empty line, so it counts as a
                // flood but not as refused and fails the comparison at the end.
                if (socket.statusLine(std::chrono::seconds(5)).starts_with("HTTP/1.1 413")) ++floodsRefused;
            }
        });
    }

    // Meanwhile the signed-in computer syncs; every request is answered.
    std::vector<std::string> failures;
    int rounds = 0;
    while (Clock::now() - begun < std::chrono::seconds(5)) {
        if (auto failed = pushAndPull(harness, token, ++rounds); !failed.empty()) failures.push_back(failed);
    }
    // The flag goes first or the joins would never return. A flooder may still wait up to five
    // seconds for its last answer, so the two counters are comparable only after the joins.
    attacking = false;
    trickle.join();
    idlers.join();
    for (auto& flooder : flooders) flooder.join();

    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first at " << failures.front();
    EXPECT_GT(rounds, 5);
    // The heads that never end were cut off at their deadline, the stalled bodies at their rate,
    // the idle connections after their time; the floods were refused before being read.
    int tricklersOpen = 0;
    for (auto& socket : tricklers) tricklersOpen += socket->closedWithin(std::chrono::milliseconds(0)) ? 0 : 1;
    EXPECT_EQ(tricklersOpen, 0);
    int stalledOpen = 0;
    for (auto& socket : stalled) stalledOpen += socket->closedWithin(std::chrono::milliseconds(0)) ? 0 : 1;
    EXPECT_EQ(stalledOpen, 0);
    EXPECT_GE(reopened, 100);
    EXPECT_GT(floods, 0);
    EXPECT_EQ(floodsRefused.load(), floods.load());
    // The store finds a session by the hash of its token. The body of upload 0 must still be
    // listed as missing, which shows that the quarter received was not stored as the whole.
    auto account = (*harness.store->sessionAccount(sha256Hex(mallory)))->id;
    EXPECT_EQ(harness.store->missingBytes(account, {sha256Hex(large + "0")})->size(), 1u);
}

TEST(HostileClientsTest, OneAddressHoldsAtMostItsShareAndOnlyListedProxiesNameClients) {
    raiseOpenFileLimit();
    ServiceHarness harness("sqlite", [](server::ServiceConfig& config) {
        config.maxConnectionsPerAddress = 4;
        config.trustedProxies = {"127.0.0.5"};
    });
    const int port = harness.service->port();
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Socket>(port, "127.0.0.9"));
    // The service counts a connection once it has accepted it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Socket fifth(port, "127.0.0.9");
    EXPECT_TRUE(fifth.closedWithin(std::chrono::seconds(2)));
    EXPECT_EQ(harness.get("/health", "")->status, 200);

    // Behind a listed proxy the client it names counts: a fifth request of one client is refused.
    auto viaProxy = [&](const std::string& proxy, const std::string& client) {
        auto socket = std::make_unique<Socket>(port, proxy);
        socket->send("GET /health HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.1, " + client + "\r\n\r\n");
        return socket;
    };
    std::vector<std::unique_ptr<Socket>> proxied;
    for (int i = 0; i < 4; ++i) {
        proxied.push_back(viaProxy("127.0.0.5", "203.0.113.7"));
        EXPECT_EQ(proxied.back()->statusLine(std::chrono::seconds(5)), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(viaProxy("127.0.0.5", "203.0.113.7")->statusLine(std::chrono::seconds(5)),
              "HTTP/1.1 429 Too Many Requests");
    // The four earlier connections from this proxy are still open, so a 200 also shows that the
    // proxy's own address is not held to four.
    EXPECT_EQ(viaProxy("127.0.0.5", "203.0.113.8")->statusLine(std::chrono::seconds(5)), "HTTP/1.1 200 OK");
    // Anyone else naming a client is counted as itself.
    EXPECT_EQ(viaProxy("127.0.0.6", "203.0.113.7")->statusLine(std::chrono::seconds(5)), "HTTP/1.1 200 OK");
}

TEST(HostileClientsTest, HeadsAndBodiesPastTheirBoundsAreRefusedUnread) {
    ServiceHarness harness("sqlite");
    const int port = harness.service->port();
    struct Case {
        const char* what;
        std::string request;
        std::string status;
    };
    // The two body cases must be refused before their body ends: one sends 1 of its 100000
    // declared bytes, the other a chunk of hex 10000, that is 65536 bytes, without the closing
    // zero chunk.
    const std::vector<Case> cases{
        {"a head past 16 KB", "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20 << 10, 'h') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"a sign-in body past its need, declared",
         "POST /api/auth/sign-in/social HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 100000\r\n\r\n{",
         "HTTP/1.1 413"},
        {"a sign-in body past its need, chunked",
         "POST /api/auth/sign-in/social HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(0x10000, ' ') + "\r\n",
         "HTTP/1.1 413"},
        {"a malformed head", "GET /health HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket socket(port, "127.0.0.1");
        socket.send(c.request);
        EXPECT_TRUE(socket.statusLine(std::chrono::seconds(5)).starts_with(c.status));
        // After a refusal the unread rest of a request could be taken for the next one, so the
        // connection has to close.
        EXPECT_TRUE(socket.closedWithin(std::chrono::seconds(5)));
    }
    // JSON nested past the bound is refused, however small.
    const std::string token = harness.signIn("alice");
    // Forty arrays inside one object make a depth of 41 in only 91 bytes, so size limits play no
    // part.
    std::string nested = "{\"chunks\":" + std::string(40, '[') + std::string(40, ']') + "}";
    auto answer = harness.client().Post("/api/sync/commit", {{"Authorization", "Bearer " + token}}, nested,
                                        "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->body.find("nests deeper"), std::string::npos) << answer->body;
}

}  // namespace
}  // namespace inkslate::test
