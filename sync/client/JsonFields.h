#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace inkslate::json_fields {

// No body of the service or of the sign-in nests anywhere near this deep.
inline constexpr std::size_t maxDepth = 64;

// The JSON value of the bytes; nothing when they are not JSON or nest deeper than maxDepth.
std::optional<nlohmann::json> parse(std::string_view bytes);
std::optional<nlohmann::json> parseBody(const QByteArray& bytes);

// Serialises compactly; text that is not UTF-8 is replaced rather than failing.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace inkslate::json_fields
