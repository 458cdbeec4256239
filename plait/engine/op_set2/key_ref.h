#pragma once
// KeyRef: an op's key as the op set hands it out, a map key (a view of the stored text) or a
// sequence element. Partially ordered: map keys by bytes, elements by id; a map key and an
// element are unordered.

#include <compare>
#include <string>
#include <string_view>
#include <variant>

#include "plait/engine/op_id.h"

namespace plait::op_set2 {

class KeyRef {
 public:
  KeyRef(std::string_view key) : v_(key) {}
  KeyRef(ElemId elem) : v_(elem) {}

  bool is_map() const { return v_.index() == 0; }
  std::string_view key_str() const { return std::get<0>(v_); }
  ElemId elem() const { return std::get<1>(v_); }

  friend bool operator==(const KeyRef&, const KeyRef&) = default;
  friend std::partial_ordering operator<=>(const KeyRef& a, const KeyRef& b) {
    if (a.is_map() != b.is_map()) return std::partial_ordering::unordered;
    if (a.is_map()) return a.key_str() <=> b.key_str();
    return a.elem() <=> b.elem();
  }

 private:
  std::variant<std::string_view, ElemId> v_;
};

}  // namespace plait::op_set2
