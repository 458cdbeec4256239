/*
 * Tests the declared type, then the syntax, then the top-level kind, so a caller gets either an
 * object or a finished refusal to return.
 */
#include "server/http/JsonBody.h"

namespace inkslate::server {

std::expected<nlohmann::json, HttpAnswer> jsonBody(const IncomingRequest& request) {
    if (!request.raw.header("Content-Type").starts_with("application/json"))
        return std::unexpected(HttpAnswer::error(415, "unsupported_media_type", "Expected a JSON body."));
    // With exceptions turned off, a syntax error comes back as a discarded value instead of a
    // throw.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::unexpected(badRequest("the body is not a JSON object"));
    return body;
}

HttpAnswer badRequest(const std::string& problem) {
    return HttpAnswer::error(400, "bad_request", "Invalid request: " + problem + ".");
}

}  // namespace inkslate::server
