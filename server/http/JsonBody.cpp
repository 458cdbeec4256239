#include "server/http/JsonBody.h"

namespace inkslate::server {

std::expected<nlohmann::json, HttpAnswer> jsonBody(const IncomingRequest& request) {
    if (!request.raw.header("Content-Type").starts_with("application/json"))
        return std::unexpected(HttpAnswer::error(415, "unsupported_media_type", "Expected a JSON body."));
    // The parser reports each value's depth as it opens it; past the bound the parse stops there.
    struct TooDeep {};
    const int maxDepth = request.maxJsonDepth;
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(
            request.body,
            [maxDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                if ((event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start) &&
                    depth >= maxDepth)
                    throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        return std::unexpected(badRequest("the body nests deeper than " + std::to_string(maxDepth) + " levels"));
    }
    if (body.is_discarded() || !body.is_object()) return std::unexpected(badRequest("the body is not a JSON object"));
    return body;
}

HttpAnswer badRequest(const std::string& problem) {
    return HttpAnswer::error(400, "bad_request", "Invalid request: " + problem + ".");
}

}  // namespace inkslate::server
