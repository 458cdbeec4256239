#pragma once

#include "server/http/RequestLog.h"
#include "server/http/Router.h"
#include "server/service/ServiceContext.h"
#include "server/service/SyncService.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace inkslate::server {

// SyncService on cpp-httplib: every route over one store, on a bounded pool of workers, with
// read and write time-outs and a cap on keep-alive requests per connection.
class HttpSyncService final : public SyncService {
public:
    static std::expected<std::unique_ptr<SyncService>, std::string> start(const ServiceConfig& config,
                                                                          std::shared_ptr<SyncStore> store,
                                                                          std::shared_ptr<RequestLog> log);
    ~HttpSyncService() override;

    int port() const override { return port_; }
    std::string baseURL() const override { return baseURL_; }
    void stop() override;

private:
    HttpSyncService() = default;

    std::shared_ptr<ServiceContext> context_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string baseURL_;
    std::mutex stopMutex_;
    bool stopped_ = false;
};

}  // namespace inkslate::server
