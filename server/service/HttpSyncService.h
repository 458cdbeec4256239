/*
 * Declares the service that owns the HTTP server and shares the context with its route handlers;
 * instances come from start, which fills in the port and base address.
 */
#pragma once

#include "server/http/RequestLog.h"
#include "server/http/HttpServer.h"
#include "server/service/ServiceContext.h"
#include "server/service/SyncService.h"

#include <memory>

namespace inkslate::server {

// SyncService over HttpServer: every route over one store.
class HttpSyncService final : public SyncService {
public:
    // A null store is reported as an error; a null log is allowed.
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
    std::unique_ptr<HttpServer> server_;
    int port_ = 0;
    // Ends in a slash once start has set it.
    std::string baseURL_;
};

}  // namespace inkslate::server
