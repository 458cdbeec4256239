#pragma once

#include "server/http/HttpAnswer.h"
#include "server/http/HttpRequest.h"
#include "server/storage/SyncStore.h"

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace inkslate::server {

// A request on its way through a route: the raw request, the account its session names (routes
// that need one), the most body bytes it may carry, the body once read, what the route's
// admission step learned, and how deep a JSON body may nest.
struct IncomingRequest {
    const HttpRequest& raw;
    std::optional<AccountRecord> account;
    std::int64_t bodyLimit = 0;
    std::string body;
    std::any admitted;
    int maxJsonDepth = 32;
};

// One endpoint: its method and path pattern (a regular expression over the path), the name
// the request log shows, how its body is bounded and whether it needs a session.
struct Route {
    // What the body is, and so its bound: JSON (the service's JSON bound), a form of type
    // application/x-www-form-urlencoded (the form bound), bytes (the upload bound).
    enum class Body { none, json, form, bytes };

    std::string name;
    std::string method;
    std::string pattern;
    Body body = Body::none;
    bool needsSession = false;
    // Runs before any body byte is read; an answer ends the request there (a refused transfer
    // address costs no upload). May lower `bodyLimit` and leave facts in `admitted`.
    std::function<std::optional<HttpAnswer>(IncomingRequest&)> admit;
    std::function<HttpAnswer(IncomingRequest&)> handle;
    // The most body bytes the route can need, when below its kind's bound; 0: the kind's bound.
    // No byte past it is read.
    std::int64_t maxBody = 0;
};

}  // namespace inkslate::server
