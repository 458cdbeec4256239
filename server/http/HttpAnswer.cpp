#include "server/http/HttpAnswer.h"

namespace inkslate::server {

HttpAnswer HttpAnswer::json(int status, const nlohmann::json& body) {
    HttpAnswer answer;
    answer.status = status;
    // Texts came from parsed JSON or the store; a bad byte is replaced rather than thrown over.
    answer.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return answer;
}

HttpAnswer HttpAnswer::error(int status, const std::string& code, const std::string& message) {
    return json(status, nlohmann::json{{"error", code}, {"message", message}});
}

}  // namespace inkslate::server
