#include "tests/support/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace inkslate::test {

namespace {

constexpr std::size_t maxRequestBytes = 64 * 1024 * 1024;

std::size_t contentLength(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) return false;
        sent_ += written;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool RawConnection::sendUnlessStalled(std::string_view bytes, std::chrono::milliseconds patience) {
    while (!bytes.empty()) {
        pollfd writable{fd_, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, static_cast<int>(patience.count()));
        if (ready == 0) {
            stalled_ = true;
            return false;
        }
        if (ready < 0 || (writable.revents & (POLLERR | POLLHUP))) return false;
        const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EAGAIN) continue;
        if (written <= 0) return false;
        sent_ += written;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void RawConnection::waitUntilClosed() {
    char buffer[4096];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
}

bool RawConnection::readRequest() {
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos || data.size() < headEnd + 4 + contentLength(data.substr(0, headEnd))) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0 || data.size() > maxRequestBytes) return false;
        data.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos) headEnd = data.find("\r\n\r\n");
    }
    head_ = data.substr(0, headEnd);
    body_ = data.substr(headEnd + 4, contentLength(head_));
    return true;
}

RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(wake_) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    (void)::write(wake_[1], "x", 1);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawHttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd] {
            RawConnection connection(fd);
            if (connection.readRequest()) script_(connection);
            ::shutdown(fd, SHUT_WR);
        });
    }
}

}  // namespace inkslate::test
