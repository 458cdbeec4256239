#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace inkslate::server {

// What a route answers: a status, a body and its type, and extra header fields.
struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpAnswer json(int status, const nlohmann::json& body);
    // The error form every route uses: {"error": <code>, "message": <readable text>}.
    static HttpAnswer error(int status, const std::string& code, const std::string& message);
};

}  // namespace inkslate::server
