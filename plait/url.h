#pragma once
// Url: an address that a text scalar can hold: any URI reference by RFC 3986 (absolute or
// relative), kept as the text it was parsed from.

#include <optional>
#include <string>
#include <string_view>

namespace inkslate::plait {

class Url {
 public:
  // Absent for the empty text and for text that is no URI reference (a space, a stray "%", a
  // colon in a first segment that is no scheme...).
  static std::optional<Url> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace inkslate::plait
