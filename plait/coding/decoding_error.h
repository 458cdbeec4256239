#pragma once
// DecodingError: what the document holds does not make the value asked for. typeMismatch and
// valueNotFound name the type asked for, keyNotFound the key that had no entry.

#include <optional>
#include <string>

#include "plait/coding/coding_context.h"

namespace inkslate::plait {

struct DecodingError {
  enum class Case { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  static DecodingError typeMismatch(std::string type, CodingContext context) {
    return {Case::typeMismatch, std::move(type), std::nullopt, std::move(context)};
  }
  static DecodingError valueNotFound(std::string type, CodingContext context) {
    return {Case::valueNotFound, std::move(type), std::nullopt, std::move(context)};
  }
  static DecodingError keyNotFound(std::optional<AnyCodingKey> key, CodingContext context) {
    return {Case::keyNotFound, {}, std::move(key), std::move(context)};
  }
  static DecodingError dataCorrupted(CodingContext context) {
    return {Case::dataCorrupted, {}, std::nullopt, std::move(context)};
  }

  Case kind = Case::dataCorrupted;
  std::string type;                 // typeMismatch, valueNotFound
  std::optional<AnyCodingKey> key;  // keyNotFound
  CodingContext context;
};

}  // namespace inkslate::plait
