#include "server/http/Router.h"

#include <algorithm>
#include <cstdio>

namespace inkslate::server {

Router::Router(std::vector<Route> routes, Limits limits, Authenticate authenticate, std::shared_ptr<RequestLog> log)
    : routes_(std::move(routes)), limits_(limits), authenticate_(std::move(authenticate)), log_(std::move(log)) {
    for (const Route& route : routes_) patterns_.emplace_back(route.pattern);
}

const Route* Router::find(HttpRequest& head) const {
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        if (routes_[i].method != head.method) continue;
        std::smatch match;
        if (!std::regex_match(head.path, match, patterns_[i])) continue;
        head.matches.clear();
        for (const auto& part : match) head.matches.emplace_back(part.str());
        return &routes_[i];
    }
    return nullptr;
}

IncomingRequest Router::incoming(const Route& route, const HttpRequest& head) const {
    IncomingRequest request{head, std::nullopt, 0, {}, {}, limits_.maxJsonDepth};
    switch (route.body) {
        case Route::Body::none:
            request.bodyLimit = 0;
            break;
        case Route::Body::json:
            request.bodyLimit = limits_.maxJsonBody;
            break;
        case Route::Body::form:
            request.bodyLimit = limits_.maxFormBody;
            break;
        case Route::Body::bytes:
            request.bodyLimit = limits_.maxUpload;
            break;
    }
    if (route.maxBody > 0) request.bodyLimit = std::min(request.bodyLimit, route.maxBody);
    return request;
}

std::optional<HttpAnswer> Router::admit(const Route& route, IncomingRequest& request) const {
    try {
        if (route.needsSession) {
            auto account = authenticate_(request.raw.header("Authorization"));
            if (!account) return account.error();
            request.account = std::move(*account);
        }
        if (route.admit) return route.admit(request);
        return std::nullopt;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "admitting %s failed: %s\n", route.name.c_str(), error.what());
        return HttpAnswer::error(500, "internal", "The service failed to answer.");
    }
}

HttpAnswer Router::handle(const Route& route, IncomingRequest& request) const {
    try {
        return route.handle(request);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", route.name.c_str(), error.what());
        return HttpAnswer::error(500, "internal", "The service failed to answer.");
    }
}

HttpAnswer Router::notFound() {
    return HttpAnswer::error(404, "not_found", "No such endpoint.");
}

HttpAnswer Router::tooLarge() {
    return HttpAnswer::error(413, "payload_too_large", "The request body is too large.");
}

}  // namespace inkslate::server
