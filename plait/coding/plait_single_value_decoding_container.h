#pragma once
// PlaitSingleValueDecodingContainer: the value standing at one coding path, read when the
// container was made, handed back as the type asked for. Each basic type takes exactly one
// stored kind (no conversion between integer and floating kinds); a Counter and a PlaitText are
// bound to the document rather than copied; any other type decodes itself again from the same
// state.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "plait/coding/coding_error.h"
#include "plait/coding/coding_scalars.h"
#include "plait/coding/coding_type_name.h"
#include "plait/coding/plait_decoder_impl.h"
#include "plait/counter.h"
#include "plait/plait_text.h"
#include "plait/type_of_plait_value.h"
#include "plait/value.h"

namespace inkslate::plait {

class PlaitSingleValueDecodingContainer {
 public:
  // value is what stands at the path (the null scalar when nothing does, the whole text for a
  // text object); objectId the object holding it (the text object itself for a text).
  PlaitSingleValueDecodingContainer(PlaitDecoderImpl impl, Value value, ObjId objectId)
      : impl_(std::move(impl)), value_(std::move(value)), objectId_(std::move(objectId)) {}

  const std::vector<AnyCodingKey>& codingPath() const { return impl_.codingPath(); }
  const Value& value() const { return value_; }
  const ObjId& objectId() const { return objectId_; }

  // True for a missing entry and a stored null alike.
  bool decodeNil() const { return value_ == Value::Scalar(ScalarValue::Null()); }

  template <class T>
  CodingResult<T> decode() const {
    if constexpr (CodingScalar<T>) {
      return decodeScalar<T>();
    } else if constexpr (std::is_same_v<T, Date>) {
      if (isScalarOf(ScalarValue::Kind::Timestamp)) return value_.scalar().timestamp();
      return strata::unexpected(specialMismatch("Date", ", but it wasn't a `.timestamp`."));
    } else if constexpr (std::is_same_v<T, Data>) {
      if (isScalarOf(ScalarValue::Kind::Bytes)) return Data{value_.scalar().bytes()};
      return strata::unexpected(specialMismatch("Data", ", but it wasn't a `.data`."));
    } else if constexpr (std::is_same_v<T, Counter>) {
      return decodeCounter();
    } else if constexpr (std::is_same_v<T, PlaitText>) {
      return decodeText();
    } else {
      return Coding<T>::decode(impl_);
    }
  }

 private:
  bool isScalarOf(ScalarValue::Kind k) const {
    return value_.isScalar() && value_.scalar().kind() == k;
  }
  DecodingError basicMismatch(const std::string& type) const;
  DecodingError specialMismatch(const std::string& type, const std::string& tail) const;
  DecodingError outOfRange(const std::string& number, const std::string& type) const;
  CodingResult<Counter> decodeCounter() const;
  CodingResult<PlaitText> decodeText() const;

  template <class T>
  CodingResult<T> decodeScalar() const {
    const std::string name = codingTypeName<T>();
    if constexpr (std::is_same_v<T, bool>) {
      if (isScalarOf(ScalarValue::Kind::Boolean)) return value_.scalar().boolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (isScalarOf(ScalarValue::Kind::String)) return value_.scalar().string();
    } else if constexpr (CodingFloat<T>) {
      if (isScalarOf(ScalarValue::Kind::F64)) return narrowed<T>(value_.scalar().f64());
    } else if constexpr (CodingSignedInt<T>) {
      if (isScalarOf(ScalarValue::Kind::Int)) {
        const std::int64_t n = value_.scalar().int_();
        if (auto v = fromStored<T>(n)) return *v;
        return strata::unexpected(outOfRange(std::to_string(n), name));
      }
    } else {
      if (isScalarOf(ScalarValue::Kind::Uint)) {
        const std::uint64_t n = value_.scalar().uint();
        if (auto v = fromStored<T>(n)) return *v;
        return strata::unexpected(outOfRange(std::to_string(n), name));
      }
    }
    return strata::unexpected(basicMismatch(name));
  }

  PlaitDecoderImpl impl_;
  Value value_;
  ObjId objectId_;
};

}  // namespace inkslate::plait
