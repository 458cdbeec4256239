#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace inkslate::server {

// Reads the fields of a request body with their types and bounds. The first problem is kept as
// the message of a 400 answer; after it, every read answers an empty value, so a route reads
// all it needs and then checks `failed()` once before using any of it.
class JsonInput {
public:
    const nlohmann::json& object(const nlohmann::json& parent, const char* key);
    std::string string(const nlohmann::json& object, const char* key, std::size_t maxBytes);
    std::int64_t integer(const nlohmann::json& object, const char* key, std::int64_t min, std::int64_t max);
    // Absent or null answers nothing.
    std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key, std::int64_t min,
                                                std::int64_t max);
    bool boolean(const nlohmann::json& object, const char* key);
    const nlohmann::json& array(const nlohmann::json& object, const char* key, std::size_t maxCount);
    // 64 lower-case hexadecimal digits.
    std::string digest(const nlohmann::json& object, const char* key);
    // A UUID in its 36-character text form.
    std::string uuid(const nlohmann::json& object, const char* key);

    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }
    void fail(const std::string& message);

private:
    const nlohmann::json* field(const nlohmann::json& object, const char* key);

    bool failed_ = false;
    std::string message_;
};

}  // namespace inkslate::server
