#include "tests/support/RecordingProxy.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace inkslate::test {

namespace {

bool sameName(const std::string& a, const char* b) {
    const std::string other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Fields that belong to one connection or that the proxy's own server and client set.
bool hopByHop(const std::string& name) {
    for (const char* field : {"Host", "Content-Length", "Connection", "Keep-Alive", "Transfer-Encoding",
                              "Accept-Encoding", "Content-Encoding", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                              "LOCAL_PORT"})
        if (sameName(name, field)) return true;
    return false;
}

}  // namespace

RecordingProxy::RecordingProxy() : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& raw, httplib::Response& response) {
        RecordedRequest request;
        request.method = raw.method;
        request.target = raw.target;
        request.path = raw.path;
        request.route = FakeSyncService::routeOf(
            raw.method, raw.path.starts_with("/transfer/") ? "/blob/" + raw.path.substr(10) : raw.path);
        for (const auto& [name, value] : raw.headers) request.headers.emplace_back(name, value);
        request.body = raw.body;

        std::function<void(const RecordedRequest&)> hook;
        int target = 0;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(request);
            hook = beforeHandling_;
            target = target_;
        }
        if (hook) hook(request);

        httplib::Client client("127.0.0.1", target);
        client.set_decompress(false);
        // A request's head and body go out in separate writes: without this the body waits
        // for the service's delayed acknowledgement.
        client.set_tcp_nodelay(true);
        client.set_read_timeout(std::chrono::minutes(10));
        client.set_write_timeout(std::chrono::minutes(10));
        httplib::Request forward;
        forward.method = raw.method;
        forward.path = raw.target;
        for (const auto& [name, value] : raw.headers)
            if (!hopByHop(name)) forward.headers.emplace(name, value);
        forward.body = raw.body;
        auto answer = client.send(forward);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        std::string contentType;
        for (const auto& [name, value] : answer->headers) {
            if (sameName(name, "Content-Type")) contentType = value;
            else if (!hopByHop(name)) response.headers.emplace(name, value);
        }
        response.body = answer->body;
        if (!contentType.empty()) response.set_header("Content-Type", contentType);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->set_payload_max_length(256 * 1024 * 1024);
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

RecordingProxy::~RecordingProxy() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string RecordingProxy::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void RecordingProxy::setTarget(int port) {
    std::lock_guard lock(mutex_);
    target_ = port;
}

std::vector<RecordedRequest> RecordingProxy::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<RecordedRequest> RecordingProxy::requests(Route route) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& request : log_)
        if (request.route == route) out.push_back(request);
    return out;
}

void RecordingProxy::clearRequests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void RecordingProxy::setBeforeHandling(std::function<void(const RecordedRequest&)> hook) {
    std::lock_guard lock(mutex_);
    beforeHandling_ = std::move(hook);
}

}  // namespace inkslate::test
