/*
 * Compares what a slot already holds with what an encode wants to put there, and turns the outcome
 * into a write, no write or an error. The caller reads the slot first and passes it as found, so
 * an empty found stands for a vacant slot. The path arguments serve the error texts alone; the
 * counter write addresses its slot by obj and key.
 */
#include "plait/coding/encoding_writes.h"

#include <bit>

namespace inkslate::plait {

std::optional<CodingError> kindRefusal(const std::optional<Value>& found, TypeOfPlaitValue kind,
                                       const std::any& value, std::span<const AnyCodingKey> path) {
  // A vacant slot has no kind to contradict, so a first write passes.
  if (!found) return std::nullopt;
  const TypeOfPlaitValue stored = TypeOfPlaitValue::fromValue(*found);
  if (stored == kind) return std::nullopt;
  return EncodingError::invalidValue(
      value, {{path.begin(), path.end()},
              "The type in the plait document (" + stored.description() +
                  ") doesn't match the type being written (" + kind.description() + ")"});
}

CodingResult<void> writeCounterValue(Document& doc, const ObjId& obj, const AnyCodingKey& key,
                                     const std::optional<Value>& found, std::int64_t own,
                                     std::span<const AnyCodingKey> path) {
  const bool index = key.isIndex();
  if (found && found->isScalar() && found->scalar().kind() == ScalarValue::Kind::Counter) {
    const std::int64_t stored = found->scalar().counter();
    std::int64_t by = 0;
    if (own == stored) return {};
    // Checked before the document is touched: own 9223372036854775807 against stored -1 needs
    // 2^63, one more than std::int64_t holds.
    if (__builtin_sub_overflow(own, stored, &by)) {
      return strata::unexpected(EncodingError::invalidValue(
          own, {{path.begin(), path.end()},
                "The counter's value " + std::to_string(own) +
                    " lies more than a 64-bit increment away from the stored counter " +
                    std::to_string(stored) + "."}));
    }
    // Stored 7 and own 10 give an increment of 3; own 4 gives -3.
    auto done = index ? doc.increment(obj, key.indexValue(), by)
                      : doc.increment(obj, key.stringValue(), by);
    if (!done) return strata::unexpected(done.error());
    return {};
  }
  const ScalarValue counter = ScalarValue::Counter(own);
  // On a list the insert pushes the element at that index back instead of overwriting it.
  auto done =
      index ? doc.insert(obj, key.indexValue(), counter) : doc.put(obj, key.stringValue(), counter);
  if (!done) return strata::unexpected(done.error());
  return {};
}

bool holdsExactly(const std::optional<Value>& found, const ScalarValue& scalar) {
  if (!found || !found->isScalar() || found->scalar().kind() != scalar.kind()) return false;
  const ScalarValue& stored = found->scalar();
  switch (scalar.kind()) {
    case ScalarValue::Kind::String:
      return stored.string() == scalar.string();
    case ScalarValue::Kind::F64:
      // Comparing bits lets a NaN match the same NaN and keeps 0.0 apart from -0.0; == on doubles
      // would say the opposite both times.
      return std::bit_cast<std::uint64_t>(stored.f64()) ==
             std::bit_cast<std::uint64_t>(scalar.f64());
    default:
      return stored == scalar;
  }
}

CodingKeyLookupError textMismatch(const std::string& prefix, std::span<const AnyCodingKey> path,
                                  const Value& found) {
  // Joined without a separator, so prefix brings its own trailing space.
  return CodingKeyLookupError(
      CodingKeyLookupError::Case::MismatchedSchema,
      prefix + listForm(path) + " exists and is " + found.debugDescription() + ", not Text.");
}

EncodingError singleValueAlreadyWritten(std::span<const AnyCodingKey> path) {
  return EncodingError::invalidValue(std::any(),
                                     {{path.begin(), path.end()},
                                      "A single value was already written at " + listForm(path) +
                                          "; an encoder state takes one value only."});
}

}  // namespace inkslate::plait
