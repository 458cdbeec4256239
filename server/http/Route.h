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
// that need one), the most body bytes it may carry, the body once read, and what the route's
// admission step learned.
struct IncomingRequest {
    const HttpRequest& raw;
    std::optional<AccountRecord> account;
    std::int64_t bodyLimit = 0;
    std::string body;
    std::any admitted;
};

// One endpoint: its method and path pattern (a regular expression over the path), the name
// the request log shows, how its body is bounded and whether it needs a session.
struct Route {
    enum class Body { none, json, bytes };

    std::string name;
    std::string method;
    std::string pattern;
    Body body = Body::none;
    bool needsSession = false;
    // Runs before any body byte is read; an answer ends the request there (a refused transfer
    // address costs no upload). May lower `bodyLimit` and leave facts in `admitted`.
    std::function<std::optional<HttpAnswer>(IncomingRequest&)> admit;
    std::function<HttpAnswer(IncomingRequest&)> handle;
};

}  // namespace inkslate::server
