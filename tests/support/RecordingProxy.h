#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeSyncService.h"

namespace httplib {
class Server;
}

namespace inkslate::test {

// A reverse proxy on 127.0.0.1 in front of a service on another loopback port: it passes each
// request and its answer through unchanged and keeps a log of the requests, so that tests of the
// real service can see when and how the client called it. Thread-safe.
class RecordingProxy {
public:
    // Listens at once; requests are passed on once a target is set.
    RecordingProxy();
    ~RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string baseURL() const;
    void setTarget(int port);

    // Transfers at the service's "/transfer/" addresses count as blobPut and blobGet.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(Route route) const;
    void clearRequests();
    // Runs on the proxy's thread before each request is passed on; may block to delay it.
    void setBeforeHandling(std::function<void(const RecordedRequest&)> hook);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    int target_ = 0;
    std::vector<RecordedRequest> log_;
    std::function<void(const RecordedRequest&)> beforeHandling_;
};

}  // namespace inkslate::test
