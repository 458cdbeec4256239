#pragma once
// KeyRef: an op's key as the op set hands it out, a map key (a view of the stored text) or a
// sequence element. Partially ordered: map keys by bytes, elements by id; a map key and an
// element are unordered.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plait/engine/op_id.h"

namespace plait::op_set2 {

class KeyRef {
 public:
  KeyRef(std::string_view key) : v_(key) {}
  KeyRef(ElemId elem) : v_(elem) {}

  // The key named by a row's key_str, key_actor and key_ctr; nothing when the combination
  // names no key (an element needs a counter of at least 1 with its actor, or a lone 0 for the
  // head; a string excludes an element part; a row needs one or the other).
  static std::optional<KeyRef> from_raw(std::optional<std::string_view> str,
                                        std::optional<std::uint32_t> actor,
                                        std::optional<std::int64_t> counter) {
    KeyRef key(ElemId::head());
    if (!read_raw(str, actor, counter, key)) return std::nullopt;
    return key;
  }
  // The same read into out, built in place (false, out unchanged: no key): a walk reading a
  // key per row copies no key.
  static bool read_raw(const std::optional<std::string_view>& str, const std::optional<std::uint32_t>& actor,
                       const std::optional<std::int64_t>& counter, KeyRef& out) {
    if (counter && actor) {
      if (*counter < 1 || *counter > 0xFFFFFFFFll || str) return false;
      out.v_.emplace<1>(ElemId{OpId{static_cast<std::uint32_t>(*counter), *actor}});
      return true;
    }
    if (counter) {
      if (*counter != 0 || str) return false;
      out.v_.emplace<1>(ElemId::head());
      return true;
    }
    if (actor || !str) return false;
    out.v_.emplace<0>(*str);
    return true;
  }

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
