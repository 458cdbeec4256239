#pragma once

#include "server/http/RequestLog.h"
#include "server/http/Route.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

namespace inkslate::server {

// What every route shares, whatever carries the requests: finding a request's route, the bearer
// session check and the route's admission before any body byte is read, the bound on each
// route's body, and answers for unknown routes (404), bodies past their bound (413) and handlers
// that fail (500).
class Router {
public:
    struct Limits {
        std::int64_t maxJsonBody = 1 << 20;
        std::int64_t maxFormBody = 16 << 10;
        std::int64_t maxUpload = 64 << 20;
        int maxJsonDepth = 32;
    };
    // The account of an "Authorization" field, or the answer that refuses it (401, 503).
    using Authenticate = std::function<std::expected<AccountRecord, HttpAnswer>(const std::string& authorization)>;

    Router(std::vector<Route> routes, Limits limits, Authenticate authenticate, std::shared_ptr<RequestLog> log);

    // The route for the head's method and path, with the pattern's captures put into the head;
    // null when there is none.
    const Route* find(HttpRequest& head) const;
    // A request for the route, its body bounded by the route's need and its kind's bound.
    IncomingRequest incoming(const Route& route, const HttpRequest& head) const;
    // The session check and the route's admission; an answer refuses the request before its body.
    std::optional<HttpAnswer> admit(const Route& route, IncomingRequest& request) const;
    HttpAnswer handle(const Route& route, IncomingRequest& request) const;

    RequestLog& log() const { return *log_; }

    static HttpAnswer notFound();
    static HttpAnswer tooLarge();

private:
    std::vector<Route> routes_;
    std::vector<std::regex> patterns_;
    Limits limits_;
    Authenticate authenticate_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace inkslate::server
