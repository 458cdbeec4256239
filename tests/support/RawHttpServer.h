#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace inkslate::test {

// One accepted connection of a RawHttpServer, as its script sees it.
class RawConnection {
public:
    explicit RawConnection(int fd) : fd_(fd) {}

    // The request line and header fields as received, and the body named by Content-Length.
    const std::string& head() const { return head_; }
    const std::string& body() const { return body_; }

    // Writes bytes exactly as given; false once the client has gone or the server stops.
    bool send(std::string_view bytes);
    // Like send, but gives up (false, stalled() true) when the client takes nothing for that long.
    bool sendUnlessStalled(std::string_view bytes, std::chrono::milliseconds patience);
    bool stalled() const { return stalled_; }
    // Blocks until the client closes the connection (or the server stops).
    void waitUntilClosed();
    // Bytes written so far (readable from any thread).
    std::int64_t sent() const { return sent_.load(); }

private:
    friend class RawHttpServer;
    bool readRequest();

    int fd_;
    std::string head_;
    std::string body_;
    std::atomic<std::int64_t> sent_{0};
    bool stalled_ = false;
};

// A server on 127.0.0.1 that answers every connection with whatever its script writes, byte
// for byte: for answers no well-behaved server library would send (broken framing, endless
// or trickling bodies). Each connection runs its script on a thread of its own; the
// destructor closes every connection, which ends any script still writing.
class RawHttpServer {
public:
    using Script = std::function<void(RawConnection&)>;

    explicit RawHttpServer(Script script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path = "/") const;
    // Connections accepted so far.
    int connections() const { return connections_.load(); }

private:
    void acceptLoop();

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace inkslate::test
