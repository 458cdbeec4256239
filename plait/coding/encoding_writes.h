#pragma once
// The steps the three encoding containers share: the cautious kind refusal, the counter write,
// the refusal of a text over something else, and the refusal of a second single value.

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plait/coding/any_coding_key.h"
#include "plait/coding/coding_error.h"
#include "plait/document.h"
#include "plait/type_of_plait_value.h"
#include "plait/value.h"

namespace inkslate::plait {

// The invalid-value error when found holds a value of another kind than kind; none when found
// is empty or of that kind.
std::optional<CodingError> kindRefusal(const std::optional<Value>& found, TypeOfPlaitValue kind,
                                       const std::any& value, std::span<const AnyCodingKey> path);

// Brings the slot (key in obj) to the counter value own: a counter c there is incremented by
// own - c; anything else is replaced by the counter own (put under a name, inserted at an
// index). A difference beyond the 64-bit range is refused and nothing is written.
CodingResult<void> writeCounterValue(Document& doc, const ObjId& obj, const AnyCodingKey& key,
                                     const std::optional<Value>& found, std::int64_t own,
                                     std::span<const AnyCodingKey> path);

// Whether found already holds exactly scalar (texts byte for byte, floats bit for bit): writing
// it again would add nothing but a new write that a merge could let win over another replica's
// change of the same entry.
bool holdsExactly(const std::optional<Value>& found, const ScalarValue& scalar);

// MismatchedSchema: prefix + path + " exists and is " + found + ", not Text.".
CodingKeyLookupError textMismatch(const std::string& prefix, std::span<const AnyCodingKey> path,
                                  const Value& found);

// A state takes one single value; the refusal of anything after it leaves the document as it is.
EncodingError singleValueAlreadyWritten(std::span<const AnyCodingKey> path);

}  // namespace inkslate::plait
