#include "bench/server/AttackLoad.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace inkslate::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The n-th attacking connection's source address: sixty to an address.
std::string sourceOf(int n) {
    return "127.2." + std::to_string(n / 60 / 250) + "." + std::to_string(n / 60 % 250 + 1);
}

int connectFrom(int port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

// The attack comes from elsewhere: on this machine its threads yield to the service and to the
// computers being measured, which would otherwise wait for a processor behind 65 busy threads.
void yieldToOthers() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

void sendAll(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace

AttackLoad::AttackLoad(int port, Mix mix, std::vector<std::string> uploadPaths)
    : port_(port), mix_(mix), uploadPaths_(std::move(uploadPaths)) {
    threads_.emplace_back([this] { runSockets(); });
    for (int f = 0; f < mix_.flooders; ++f) threads_.emplace_back([this, f] { flood(f); });
}

AttackLoad::~AttackLoad() {
    stop();
}

void AttackLoad::stop() {
    running_ = false;
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void AttackLoad::runSockets() {
    yieldToOthers();
    enum class Kind { trickle, stall, idle };
    struct Held {
        Kind kind;
        int index;
        int fd = -1;
        std::size_t sent = 0;
    };
    const std::string head = "POST /api/auth/sign-in/social HTTP/1.1\r\nHost: service\r\nX-Slow: ";
    const std::string uploadHalf(mix_.uploadSize / 2, 's');
    std::vector<Held> held;
    int n = 0;
    for (int i = 0; i < mix_.tricklers; ++i) held.push_back({Kind::trickle, n++});
    for (int i = 0; i < mix_.stalledUploads; ++i) held.push_back({Kind::stall, n++});
    for (int i = 0; i < mix_.idlers; ++i) held.push_back({Kind::idle, n++});

    auto open = [&](Held& h) {
        h.fd = connectFrom(port_, sourceOf(h.index));
        h.sent = 0;
        if (h.fd < 0) return;
        if (h.kind == Kind::stall && !uploadPaths_.empty()) {
            const std::string& path = uploadPaths_[static_cast<std::size_t>(h.index) % uploadPaths_.size()];
            sendAll(h.fd, "PUT " + path + " HTTP/1.1\r\nHost: service\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: " + std::to_string(mix_.uploadSize) + "\r\n\r\n" + uploadHalf);
        }
        ::fcntl(h.fd, F_SETFL, ::fcntl(h.fd, F_GETFL) | O_NONBLOCK);
    };
    for (Held& h : held) open(h);

    std::vector<pollfd> polled(held.size());
    auto nextByte = Clock::now();
    char scratch[4096];
    while (running_) {
        for (std::size_t i = 0; i < held.size(); ++i) polled[i] = {held[i].fd, POLLIN, 0};
        ::poll(polled.data(), polled.size(), 100);
        for (std::size_t i = 0; i < held.size(); ++i) {
            Held& h = held[i];
            bool closed = h.fd < 0;
            if (!closed && (polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::recv(h.fd, scratch, sizeof scratch, 0);
                closed = got == 0 || (got < 0 && errno != EAGAIN);
            }
            if (closed) {
                if (h.fd >= 0) ::close(h.fd);
                if (h.fd >= 0) ++reopened;
                open(h);
            }
        }
        if (Clock::now() >= nextByte) {
            nextByte += std::chrono::seconds(1);
            for (Held& h : held) {
                if (h.kind != Kind::trickle || h.fd < 0) continue;
                const char byte = h.sent < head.size() ? head[h.sent] : 'x';
                if (::send(h.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++h.sent;
            }
        }
    }
    for (Held& h : held) {
        if (h.fd >= 0) ::close(h.fd);
    }
}

void AttackLoad::flood(int index) {
    yieldToOthers();
    const std::string body = "{\"provider\":\"" + std::string(1 << 20, 'f') + "\"}";
    const std::string request = "POST /api/auth/sign-in/social HTTP/1.1\r\nHost: service\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // The flooders come from addresses past the held connections'.
    const std::string source = sourceOf(mix_.tricklers + mix_.stalledUploads + mix_.idlers + 60 * (index + 1));
    char answer[256];
    while (running_) {
        const int fd = connectFrom(port_, source);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sendAll(fd, request);
        ++floods;
        const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
        if (got > 12 && std::strncmp(answer, "HTTP/1.1 413", 12) == 0) ++floodsRefused;
        ::close(fd);
    }
}

}  // namespace inkslate::bench
