/*
 * Parses dotted paths such as "list.[3].name" into keys and writes keys back as text. parsePath
 * splits at the dots and sorts each piece by its form into a name or a bracketed index;
 * description and both stringPath overloads write an index through indexText, and the overloads
 * share joinedPath. Equality and the hash both look at whether the key is an index and then at its
 * content.
 */
#include "plait/coding/any_coding_key.h"

#include <limits>

#include "plait/hasher.h"
#include "strata/check.h"

namespace inkslate::plait {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An unsigned decimal number as the standard integer parser reads it: an optional "+" (or "-"
// when the value is zero), one or more digits, nothing else. Kept to the signed 64-bit range,
// where every index has an integer form.
std::optional<std::uint64_t> parseIndex(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "+" alone is refused like empty text. Only one sign is
  // taken off: "+-1" fails at the digit test.
  if (s.empty()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying so that v cannot wrap: at 922337203685477580 a digit 7 passes and
    // gives the maximum, while 8 is refused.
    if (v > (kMax - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // "-0" reads as 0; "-3" is refused.
  if (negative && v != 0) return std::nullopt;
  return v;
}

std::string indexText(std::uint64_t i) { return "[" + std::to_string(i) + "]"; }

template <class Seq, class Part>
std::string joinedPath(const Seq& seq, Part part) {
  std::string out;
  // The dot goes before each element, so a name and index 2 read ".name.[2]". The text stays empty
  // only for an empty sequence, which is written as ".".
  for (const auto& e : seq) {
    out += '.';
    out += part(e);
  }
  return out.empty() ? "." : out;
}

}  // namespace

// The caller must know the kind: a name key fails the check here, while intValue answers nullopt.
std::uint64_t AnyCodingKey::indexValue() const {
  STRATA_CHECK(prop_.isIndex(), "a name key has no index");
  return prop_.index();
}

const std::string& AnyCodingKey::stringValue() const {
  STRATA_CHECK(prop_.isKey(), "an index key has no text; ask intValue first");
  return prop_.key();
}

// Also nullopt for an index above the signed range, which indexValue still returns.
std::optional<std::int64_t> AnyCodingKey::intValue() const {
  if (!prop_.isIndex() ||
      prop_.index() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(prop_.index());
}

std::string AnyCodingKey::description() const {
  return prop_.isIndex() ? indexText(prop_.index()) : prop_.key();
}

strata::expected<std::vector<AnyCodingKey>, PathParseError> AnyCodingKey::parsePath(
    std::string_view path) {
  std::vector<AnyCodingKey> keys;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    // Advanced before the empty-piece skip, so continue cannot loop on the same dot. After the
    // last piece it passes path.size() and ends the loop.
    start = end + 1;
    // Leading, trailing and doubled dots count for nothing: ".a..[2]." gives a and index 2, and an
    // empty path gives no keys.
    if (piece.empty()) continue;
    // Only the first character decides a name; the rest may be anything but a dot. A piece such as
    // "_a" or a bare "3" is an InvalidPathElement.
    if (isAsciiLetter(piece.front())) {
      keys.emplace_back(std::string(piece));
    } else if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']') {
      const auto index = parseIndex(piece.substr(1, piece.size() - 2));
      // Whatever parseIndex refuses between brackets ends here: "[]", "[x]" and a number beyond
      // the range alike.
      if (!index) {
        return strata::unexpected(
            PathParseError{PathParseError::Case::EmptyListIndex, std::string(piece)});
      }
      keys.push_back(AnyCodingKey::index(*index));
    } else {
      return strata::unexpected(
          PathParseError{PathParseError::Case::InvalidPathElement, std::string(piece)});
    }
  }
  return keys;
}

bool operator==(const AnyCodingKey& a, const AnyCodingKey& b) {
  // Kinds are compared first, so the name "3" and index 3 differ and each accessor is called only
  // on its own kind.
  if (a.prop_.isIndex() != b.prop_.isIndex()) return false;
  return a.prop_.isIndex() ? a.prop_.index() == b.prop_.index() : a.prop_.key() == b.prop_.key();
}

std::string stringPath(std::span<const AnyCodingKey> keys) {
  return joinedPath(keys, [](const AnyCodingKey& k) { return k.description(); });
}

std::string stringPath(std::span<const PathElement> elements) {
  return joinedPath(elements, [](const PathElement& e) {
    return e.prop.isIndex() ? indexText(e.prop.index()) : e.prop.key();
  });
}

std::string listForm(std::span<const AnyCodingKey> keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i].debugDescription();
  }
  return out + "]";
}

std::vector<AnyCodingKey> appending(std::span<const AnyCodingKey> path, AnyCodingKey key) {
  // Works on a copy, so the caller's path stays as it was.
  std::vector<AnyCodingKey> out(path.begin(), path.end());
  out.push_back(std::move(key));
  return out;
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::AnyCodingKey>::operator()(
    const inkslate::plait::AnyCodingKey& k) const {
  inkslate::plait::Hasher h;
  const auto& p = k.pathElement();
  // The kind itself is not fed to the hasher; should a name and an index hash alike, equality
  // tells them apart.
  if (p.isIndex()) {
    h.combine(p.index());
  } else {
    h.combineBytes({reinterpret_cast<const std::uint8_t*>(p.key().data()), p.key().size()});
  }
  return h.finish();
}
