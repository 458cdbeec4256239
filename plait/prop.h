#pragma once
// Prop: a map key or a list (or text) index. Keys compare by Unicode canonical equivalence.

#include <cstdint>
#include <string>
#include <variant>

namespace inkslate::plait {

class Prop {
 public:
  static Prop Key(std::string key) { return Prop(std::move(key)); }
  static Prop Index(std::uint64_t index) { return Prop(index); }

  bool isKey() const { return v_.index() == 0; }
  bool isIndex() const { return v_.index() == 1; }
  const std::string& key() const { return std::get<0>(v_); }
  std::uint64_t index() const { return std::get<1>(v_); }

  friend bool operator==(const Prop& a, const Prop& b);

 private:
  explicit Prop(std::string key) : v_(std::move(key)) {}
  explicit Prop(std::uint64_t index) : v_(index) {}
  std::variant<std::string, std::uint64_t> v_;
};

}  // namespace inkslate::plait
