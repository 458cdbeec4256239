/*
 * Holds a text as a sequence tree of bytes, UTF-16 units, code points or grapheme clusters. The
 * constructor picks the variant's alternative from the encoding, and later calls visit whichever
 * is there, with overloads of insert_units and to_string doing the work per unit type. An edit may
 * cut a character apart, since byte and UTF-16 values are decoded only when the string is built.
 */
#include "plait/engine/text_value.h"

namespace plait {

namespace {

using Utf8 = SequenceTree<std::uint8_t>;
using Utf16 = SequenceTree<char16_t>;
using CodePoints = SequenceTree<char32_t>;
using Graphemes = SequenceTree<std::string>;

// Bytes go in undecoded, so an index inside a character is accepted here.
void insert_units(Utf8& t, std::size_t at, std::string_view s) {
  for (char c : s) t.insert(at++, static_cast<std::uint8_t>(c));
}
void insert_units(Utf16& t, std::size_t at, std::string_view s) {
  for (char32_t c : code_points(s)) {
    if (c > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600: its high bits, 0x3D, give 0xD83D and its low ten, 0x200,
      // give 0xDE00.
      c -= 0x10000;
      t.insert(at++, static_cast<char16_t>(0xD800 + (c >> 10)));
      t.insert(at++, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      t.insert(at++, static_cast<char16_t>(c));
    }
  }
}
void insert_units(CodePoints& t, std::size_t at, std::string_view s) {
  for (char32_t c : code_points(s)) t.insert(at++, c);
}
void insert_units(Graphemes& t, std::size_t at, std::string_view s) {
  for (auto& g : grapheme_clusters(s)) t.insert(at++, std::move(g));
}

// Decoding needs the bytes side by side, so they are gathered first. An x spliced into the middle
// of C3 A9 leaves C3 78 A9, which reads as U+FFFD, x, U+FFFD.
std::string to_string(const Utf8& t) {
  std::string raw;
  raw.reserve(t.len());
  for (auto b : t) raw.push_back(static_cast<char>(b));
  std::string out;
  for (char32_t c : code_points(raw)) append_utf8(out, c);
  return out;
}
std::string to_string(const Utf16& t) {
  std::string out;
  const std::size_t n = t.len();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = *t.get(i);
    // A high surrogate with no low one behind it falls through to U+FFFD, and the unit after it is
    // judged on its own turn.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      const char16_t lo = *t.get(i + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}
std::string to_string(const CodePoints& t) {
  std::string out;
  for (char32_t c : t) append_utf8(out, c);
  return out;
}
std::string to_string(const Graphemes& t) {
  std::string out;
  for (const auto& g : t) out += g;
  return out;
}

}  // namespace

ConcreteTextValue::ConcreteTextValue(std::string_view s, TextEncoding enc) {
  // TextEncoding numbers its values in another order than the variant's alternatives, so enc can't
  // serve as the index.
  switch (enc) {
    case TextEncoding::Utf8CodeUnit:
      units_.emplace<Utf8>();
      break;
    case TextEncoding::Utf16CodeUnit:
      units_.emplace<Utf16>();
      break;
    case TextEncoding::UnicodeCodePoint:
      units_.emplace<CodePoints>();
      break;
    case TextEncoding::GraphemeCluster:
      units_.emplace<Graphemes>();
      break;
  }
  splice(0, s);
}

std::size_t ConcreteTextValue::len() const {
  return std::visit([](const auto& t) { return t.len(); }, units_);
}

std::string ConcreteTextValue::make_string() const {
  return std::visit([](const auto& t) { return to_string(t); }, units_);
}

void ConcreteTextValue::splice(std::size_t index, std::string_view s) {
  std::visit([&](auto& t) { insert_units(t, index, s); }, units_);
}

std::optional<MismatchedEncoding> ConcreteTextValue::splice_text_value(
    std::size_t index, const ConcreteTextValue& other) {
  if (units_.index() != other.units_.index()) return MismatchedEncoding{};
  // Inserting into the tree being iterated would disturb the walk, so a self-splice reads from a
  // copy; the inner call sees another address and goes on.
  if (&other == this) {
    const ConcreteTextValue copy = other;
    return splice_text_value(index, copy);
  }
  std::visit(
      [&](auto& t) {
        const auto& src = std::get<std::remove_reference_t<decltype(t)>>(other.units_);
        std::size_t at = index;
        for (const auto& u : src) t.insert(at++, u);
      },
      units_);
  return std::nullopt;
}

void ConcreteTextValue::remove(std::size_t index) {
  std::visit([&](auto& t) { t.remove(index); }, units_);
}

std::string ConcreteTextValue::debug() const {
  // Indexed by units_.index(), so the names must keep the order of the variant's alternatives.
  static constexpr const char* kNames[] = {"Utf8CodeUnit", "Utf16CodeUnit", "CodePoint",
                                           "Grapheme"};
  return std::string(kNames[units_.index()]) + "(\"" + make_string() + "\")";
}

}  // namespace plait
