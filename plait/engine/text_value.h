#pragma once
// ConcreteTextValue: a text held as a sequence of units of one encoding (UTF-8 bytes, UTF-16
// code units, code points or grapheme clusters), spliced and edited by unit index. Grapheme
// values keep their clusters as they were split and never re-segment.
//
// Unit indexes are the caller's to check: insert at most at len(), remove below len().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plait/engine/sequence_tree.h"
#include "plait/engine/text_encoding.h"

namespace plait {

// Splicing a value of one encoding into a value of another.
struct MismatchedEncoding {
  std::string message() const { return "mismatched encoding"; }
  friend bool operator==(const MismatchedEncoding&, const MismatchedEncoding&) = default;
};

class ConcreteTextValue {
 public:
  // Cases in this order.
  enum class Case { Utf8CodeUnit, Utf16CodeUnit, CodePoint, Grapheme };

  ConcreteTextValue(std::string_view s, TextEncoding enc);

  Case which() const { return static_cast<Case>(units_.index()); }
  std::size_t len() const;
  // Invalid UTF-8 or unpaired surrogates (from splicing inside a character) become U+FFFD.
  std::string make_string() const;
  // Inserts the units of s so that they come before the unit that was at index.
  void splice(std::size_t index, std::string_view s);
  // Inserts other's units at index; fails and changes nothing when the encodings differ.
  // Returns the error, or nothing on success.
  std::optional<MismatchedEncoding> splice_text_value(std::size_t index,
                                                      const ConcreteTextValue& other);
  void remove(std::size_t index);
  // "Utf8CodeUnit(\"...\")" and so on.
  std::string debug() const;

  friend bool operator==(const ConcreteTextValue&, const ConcreteTextValue&) = default;

 private:
  std::variant<SequenceTree<std::uint8_t>, SequenceTree<char16_t>, SequenceTree<char32_t>,
               SequenceTree<std::string>>
      units_;
};

}  // namespace plait
