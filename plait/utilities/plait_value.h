#pragma once
// PlaitValue: a plain tree of what a reader sees in a document: the winning value at each map key
// and list index, the whole text of each Text object, and the scalars. No object ids, history,
// conflicts or marks; no reference to the document it was read from.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plait/canonical_text.h"
#include "plait/scalar_value.h"

namespace inkslate::plait {

class PlaitValue {
 public:
  // Case numbers, which also start the hash input.
  enum class Kind : std::uint8_t { dict, array, text, scalar };

  using Dict = std::unordered_map<std::string, PlaitValue, CanonicalTextHash, CanonicalTextEqual>;
  using Array = std::vector<PlaitValue>;

  static PlaitValue makeDict(Dict entries) { return PlaitValue(std::move(entries)); }
  static PlaitValue makeArray(Array elements) { return PlaitValue(std::move(elements)); }
  static PlaitValue makeText(std::string text) { return PlaitValue(TextValue{std::move(text)}); }
  static PlaitValue makeScalar(ScalarValue value) { return PlaitValue(std::move(value)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // Payload of the case named; asking another case is a broken invariant.
  const Dict& dict() const;
  const Array& array() const;
  const std::string& text() const;
  const ScalarValue& scalar() const;

  // dict: "{" + "[" + "\"key\": <value>" joined by ", " + "]" + "}" ("{[:]}" when empty), entries
  // in key byte order; array: "[[" + elements joined by ", " + "]]"; text: "T{" + text + "}";
  // scalar: its description.
  std::string description() const;

  // Same case and equal payloads: dict entries whatever their order, texts and keys by canonical
  // equivalence, scalars as scalars compare.
  friend bool operator==(const PlaitValue& a, const PlaitValue& b);

 private:
  struct TextValue {
    std::string text;
  };
  explicit PlaitValue(Dict d) : v_(std::move(d)) {}
  explicit PlaitValue(Array a) : v_(std::move(a)) {}
  explicit PlaitValue(TextValue t) : v_(std::move(t)) {}
  explicit PlaitValue(ScalarValue s) : v_(std::move(s)) {}

  std::variant<Dict, Array, TextValue, ScalarValue> v_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::PlaitValue> {
  std::size_t operator()(const inkslate::plait::PlaitValue& v) const;
};
