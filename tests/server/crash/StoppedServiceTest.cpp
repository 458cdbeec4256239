// SIGTERM stops the service only after the requests in flight are answered.

#include "tests/server/crash/ChunkLedger.h"
#include "tests/server/crash/ServiceDeployment.h"
#include "tests/server/crash/SyncComputer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace inkslate::test {
namespace {

using namespace std::chrono_literals;

// A connection to 127.0.0.1 written and read by hand, so a request can be left half sent.
class RawConnection {
public:
    explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        timeval timeout{10, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(socket_); }

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `end` has arrived, the peer closes or ten seconds pass; answers what came up
    // to and with `end`, keeping the rest for the next read.
    std::string readUntil(const std::string& end) {
        std::size_t found;
        while ((found = received_.find(end)) == std::string::npos) {
            char buffer[4096];
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) return std::exchange(received_, {});
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        std::string head = received_.substr(0, found + end.size());
        received_.erase(0, found + end.size());
        return head;
    }

private:
    int socket_;
    bool connected_ = false;
    std::string received_;
};

TEST(StoppedServiceTest, SigtermAnswersTheUploadInFlightKeepsItsBytesAndExitsZero) {
    auto deployment = ServiceDeployment::make("sqlite");
    ASSERT_TRUE(deployment) << deployment.error();
    auto service = (*deployment)->startProcess();
    ASSERT_TRUE(service) << service.error();
    const int port = (*service)->port();

    SyncComputer computer({port});
    ASSERT_TRUE(computer.signIn((*deployment)->provider(), ServiceDeployment::clientId, "ada"));
    ChunkLedger ledger(11);
    const std::vector<ChunkToPush> chunk{ledger.newChunk("ada", "note")};
    auto addresses = computer.prepare(chunk);
    ASSERT_TRUE(addresses) << addresses.error().describe();
    ASSERT_EQ(addresses->size(), 1u);
    const std::string& data = chunk[0].data;

    // The service's "100 Continue" shows a worker has taken the request; half its body is
    // sent before SIGTERM, the rest once the service says it is stopping.
    RawConnection upload(port);
    ASSERT_TRUE(upload.connected());
    ASSERT_TRUE(upload.send("PUT " + SyncComputer::transferPath(addresses->begin()->second) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: " + std::to_string(data.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(upload.readUntil("\r\n\r\n").starts_with("HTTP/1.1 100 "));
    ASSERT_TRUE(upload.send(data.substr(0, data.size() / 2)));
    (*service)->signal(SIGTERM);
    ASSERT_TRUE((*service)->waitForLine("stopping on SIGTERM", 10s)) << (*service)->logTail();
    ASSERT_TRUE(upload.send(data.substr(data.size() / 2)));
    const std::string answer = upload.readUntil("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << "the answer after SIGTERM: " << answer;

    const auto status = (*service)->waitForExit(20s);
    ASSERT_TRUE(status) << "still running after SIGTERM:\n" << (*service)->logTail();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE((*service)->waitForLine("stopped", 0s));

    // The bytes were stored before the answer: after a restart the chunk commits without them.
    service = (*deployment)->startProcess(port);
    ASSERT_TRUE(service) << service.error();
    auto seqs = computer.commit(chunk);
    ASSERT_TRUE(seqs) << seqs.error().describe();
    ledger.answered("ada", chunk, *seqs);
    auto pulled = computer.pullAll(10);
    ASSERT_TRUE(pulled) << pulled.error().describe();
    EXPECT_EQ(ledger.faults("ada", *pulled, true), std::vector<std::string>{});
}

}  // namespace
}  // namespace inkslate::test
