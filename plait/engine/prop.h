#pragma once
// Prop: a property of an object, a map key or a sequence index.

#include <cstddef>
#include <string>
#include <variant>

namespace plait {

class Prop {
 public:
  Prop(std::string key) : v_(std::move(key)) {}
  Prop(const char* key) : v_(std::string(key)) {}
  Prop(std::size_t index) : v_(index) {}

  bool is_map() const { return v_.index() == 0; }
  const std::string& key() const { return std::get<0>(v_); }
  std::size_t index() const { return std::get<1>(v_); }
  // A key unchanged, an index in decimal.
  std::string to_string() const { return is_map() ? key() : std::to_string(index()); }

  friend bool operator==(const Prop&, const Prop&) = default;

 private:
  std::variant<std::string, std::size_t> v_;
};

}  // namespace plait
