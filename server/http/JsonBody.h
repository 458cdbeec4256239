#pragma once

#include "server/http/HttpAnswer.h"
#include "server/http/Route.h"

#include <nlohmann/json.hpp>

#include <expected>

namespace inkslate::server {

// The request's body as a JSON object, or the answer that refuses it: 415 when it is not
// declared as JSON, 400 when it is not a JSON object.
std::expected<nlohmann::json, HttpAnswer> jsonBody(const IncomingRequest& request);

// The 400 answer for a body whose fields did not read.
HttpAnswer badRequest(const std::string& problem);

}  // namespace inkslate::server
