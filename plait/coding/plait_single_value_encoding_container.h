#pragma once
// PlaitSingleValueEncodingContainer: writes one value into one slot: the entry of the parent map
// under the path's last key, or a new element inserted into the parent list at the path's last
// index. Scalars, dates and bytes become scalars; a Counter brings the counter in the slot to its
// value; a PlaitText is bound to the text object in the slot (created when missing); any other
// value encodes itself again through the same state. With cautiousWrite, and for a date always,
// a write that would replace a stored value of another kind is refused.
//
// One value per state: a second write is refused and changes nothing.

#include <any>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "plait/coding/any_coding_key.h"
#include "plait/coding/coding.h"
#include "plait/coding/coding_error.h"
#include "plait/coding/coding_scalars.h"
#include "plait/coding/data.h"
#include "plait/coding/plait_encoder_impl.h"
#include "plait/date.h"

namespace inkslate::plait {

class Counter;
class PlaitText;

class PlaitSingleValueEncodingContainer {
 public:
  // Resolves the object holding path's last key (holder, when already known).
  PlaitSingleValueEncodingContainer(std::shared_ptr<PlaitEncoderImpl> impl,
                                    std::vector<AnyCodingKey> path,
                                    const std::optional<ObjId>& holder);

  const std::vector<AnyCodingKey>& codingPath() const { return codingPath_; }

  CodingResult<void> encodeNil();

  template <class T>
  CodingResult<void> encode(const T& value) {
    PLAIT_CODING_TRY(entry());
    CodingResult<void> done;
    if constexpr (CodingScalar<T>) {
      if constexpr (CodingFloat<T>) {
        if (!std::isfinite(value)) return strata::unexpected(refuseFloat(value));
      }
      done = writeScalar(toScalar(value), scalarKind<T>(), std::any(value), impl_->cautiousWrite());
    } else if constexpr (std::is_same_v<T, Date>) {
      done = writeScalar(ScalarValue::Timestamp(value), {TypeOfPlaitValue::Kind::timestamp},
                         std::any(value), true);
    } else if constexpr (std::is_same_v<T, Data>) {
      done = writeScalar(ScalarValue::Bytes(value.bytes), {TypeOfPlaitValue::Kind::bytes},
                         std::any(value), impl_->cautiousWrite());
    } else if constexpr (std::is_same_v<T, Counter>) {
      done = writeCounter(value);
    } else if constexpr (std::is_same_v<T, PlaitText>) {
      done = writeText(value);
    } else {
      done = Coding<T>::encode(value, *impl_);
    }
    if (done) impl_->setSingleValueWritten();
    return done;
  }

 private:
  CodingResult<void> entry() const;
  template <class T>
  CodingError refuseFloat(T value) const {
    const std::string name = std::is_same_v<T, float> ? "Float" : "Double";
    return EncodingError::invalidValue(
        value, {codingPath_,
                "Unable to encode " + name + "." + nonFiniteText(value) + " directly in Plait."});
  }
  CodingResult<void> writeScalar(const ScalarValue& scalar, TypeOfPlaitValue kind,
                                 const std::any& value, bool compare);
  CodingResult<void> writeCounter(const Counter& counter);
  CodingResult<void> writeText(const PlaitText& text);
  CodingResult<std::optional<Value>> readSlot() const;

  std::shared_ptr<PlaitEncoderImpl> impl_;
  std::vector<AnyCodingKey> codingPath_;
  std::optional<ObjId> objectId_;
  std::optional<AnyCodingKey> codingkey_;
  std::optional<CodingError> lookupError_;
  std::size_t pending_ = 0;
};

}  // namespace inkslate::plait
