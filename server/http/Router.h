#pragma once

#include "server/http/RequestLog.h"
#include "server/http/Route.h"

#include <httplib.h>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace inkslate::server {

// Puts routes onto an httplib server with what every route shares: the bearer session check,
// bodies read only up to their bound (413 past it, before anything is stored), JSON error
// answers for unknown routes (404) and for what httplib refuses itself, and one log line per
// request. Unknown paths never have their bodies read.
class Router {
public:
    struct Limits {
        std::int64_t maxJsonBody = 1 << 20;
        std::int64_t maxUpload = 64 << 20;
    };
    // The account of an "Authorization" field, or the answer that refuses it (401, 503).
    using Authenticate = std::function<std::expected<AccountRecord, HttpAnswer>(const std::string& authorization)>;

    Router(std::vector<Route> routes, Limits limits, Authenticate authenticate, std::shared_ptr<RequestLog> log);

    // Registers every route, the catch-all 404 and the log on the server. The router must
    // outlive the server's use of it.
    void install(httplib::Server& server);

private:
    void serve(const Route& route, const httplib::Request& request, httplib::Response& response,
               const httplib::ContentReader* reader);

    std::vector<Route> routes_;
    Limits limits_;
    Authenticate authenticate_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace inkslate::server
