#pragma once
// AnyCodingKey: one step of a coding path: a map key by its text (a name key) or a list index (an
// index key). Coding paths address every place of a document from its root; dotted path texts
// such as "notes.[3].title" read into and write out of lists of these keys.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plait/coding/path_parse_error.h"
#include "plait/path_element.h"
#include "plait/prop.h"
#include "strata/expected.h"

namespace inkslate::plait {

class AnyCodingKey {
 public:
  // A name key; implicit, so a keyed container takes "title" where it wants a key.
  AnyCodingKey(std::string name) : prop_(Prop::Key(std::move(name))) {}         // NOLINT
  AnyCodingKey(const char* name) : prop_(Prop::Key(name)) {}                    // NOLINT
  AnyCodingKey(std::string_view name) : prop_(Prop::Key(std::string(name))) {}  // NOLINT
  explicit AnyCodingKey(Prop prop) : prop_(std::move(prop)) {}
  explicit AnyCodingKey(const PathElement& element) : prop_(element.prop) {}
  // An index key. Indexes above the largest signed 64-bit number have no integer form; the
  // value mapping refuses them with an error wherever they would be used.
  static AnyCodingKey index(std::uint64_t i) { return AnyCodingKey(Prop::Index(i)); }
  // The key of the root object: the name key with the empty text.
  static AnyCodingKey ROOT() { return AnyCodingKey(std::string()); }

  const Prop& pathElement() const { return prop_; }
  bool isIndex() const { return prop_.isIndex(); }
  // The number of an index key; asking a name key is a broken invariant.
  std::uint64_t indexValue() const;
  // The text of a name key. Callers ask intValue first; asking an index key is a broken invariant.
  const std::string& stringValue() const;
  // The number of an index key as a signed integer; absent for a name key and for an index
  // beyond the signed 64-bit range.
  std::optional<std::int64_t> intValue() const;

  // A name key's text unchanged; an index key as "[5]".
  std::string description() const;
  std::string debugDescription() const { return description(); }

  // The keys of a dotted path text: pieces split at ".", empty pieces dropped; a piece starting
  // with an ASCII letter is a name key, "[n]" an index key. Indexes above the signed 64-bit
  // range are refused like unreadable numbers.
  static strata::expected<std::vector<AnyCodingKey>, PathParseError> parsePath(
      std::string_view path);

  // Same kind and the same text (exact bytes) or number: the name "0" differs from the index 0.
  friend bool operator==(const AnyCodingKey& a, const AnyCodingKey& b);

 private:
  Prop prop_;
};

// ".notes.[3].title"; "." for the empty path. parsePath reads it back when every name starts
// with an ASCII letter and holds no ".".
std::string stringPath(std::span<const AnyCodingKey> keys);
std::string stringPath(std::span<const PathElement> elements);

// The list form messages quote a coding path in: "[notes, [3], title]", "[]" when empty.
std::string listForm(std::span<const AnyCodingKey> keys);

// The path with one more key at its end.
std::vector<AnyCodingKey> appending(std::span<const AnyCodingKey> path, AnyCodingKey key);

}  // namespace inkslate::plait

// Hashes an index key's number or a name key's text, without a marker of which it is.
template <>
struct std::hash<inkslate::plait::AnyCodingKey> {
  std::size_t operator()(const inkslate::plait::AnyCodingKey& k) const;
};
