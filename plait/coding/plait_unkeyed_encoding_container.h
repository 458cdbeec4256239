#pragma once
// PlaitUnkeyedEncodingContainer: writes a run of elements into one list of the document, element
// after element at the index count. It never replaces an element in place: a scalar, date, bytes
// or address is inserted in front of what stood at its index; a counter already there is brought
// to the value; a text object already there is reused; any other value (every primitive
// included) encodes itself through a child state at this container's path and the index, where a
// map or list of its kind is reused and one of another shape is pushed behind a new one (unless
// cautious). The cleanup after the encode deletes what the list holds behind the highest index
// written.
//
// The list is resolved once, when the container is made; a failure then is raised by every write.

#include <any>
#include <cstdint>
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
#include "plait/url.h"

namespace inkslate::plait {

class Counter;
class PlaitText;
class PlaitKeyedEncodingContainer;

class PlaitUnkeyedEncodingContainer {
 public:
  // Resolves path as a list under the state's strategy; holder is the object holding path's
  // last key when known.
  PlaitUnkeyedEncodingContainer(std::shared_ptr<PlaitEncoderImpl> impl,
                                std::vector<AnyCodingKey> path, const std::optional<ObjId>& holder);

  const std::vector<AnyCodingKey>& codingPath() const { return codingPath_; }
  // The list written into; absent when the path did not resolve.
  const std::optional<ObjId>& objectId() const { return objectId_; }
  // Elements written so far, which is also the index of the next one.
  std::int64_t count() const { return count_; }

  // Writes nothing and leaves count as it is: a null element is written by encoding an absent
  // optional, which goes through a child state like any value.
  CodingResult<void> encodeNil() { return entry(); }

  template <class T>
  CodingResult<void> encode(const T& value) {
    PLAIT_CODING_TRY(entry());
    const auto i = static_cast<std::uint64_t>(count_);
    CodingResult<void> done;
    if constexpr (std::is_same_v<T, Url>) {
      done = insertScalar(ScalarValue::String(value.absoluteString()),
                          {TypeOfPlaitValue::Kind::string});
    } else if constexpr (std::is_same_v<T, Date>) {
      done = insertScalar(ScalarValue::Timestamp(value), {TypeOfPlaitValue::Kind::timestamp});
    } else if constexpr (std::is_same_v<T, Data>) {
      done = insertScalar(ScalarValue::Bytes(value.bytes), {TypeOfPlaitValue::Kind::bytes});
    } else if constexpr (std::is_same_v<T, Counter>) {
      done = writeCounter(value);
    } else if constexpr (std::is_same_v<T, PlaitText>) {
      done = writeText(value);
    } else {
      auto child = impl_->child(appending(codingPath_, AnyCodingKey::index(i)), *objectId_);
      done = Coding<T>::encode(value, *child);
      if (done) done = child->finish();
    }
    if (done) advance(i);
    return done;
  }

  // A keyed or unkeyed container for the element at index count (the map or list there, or a new
  // one inserted there). Once it resolved, the element counts as written and count moves past
  // it, so the next element follows it and the cleanup keeps it.
  PlaitKeyedEncodingContainer nestedContainer();
  PlaitUnkeyedEncodingContainer nestedUnkeyedContainer();

 private:
  CodingResult<void> entry() const;
  CodingResult<std::optional<Value>> readElement() const;
  // Inserts scalar at count; a cautious refusal carries the scalar.
  CodingResult<void> insertScalar(const ScalarValue& scalar, TypeOfPlaitValue kind);
  CodingResult<void> writeCounter(const Counter& counter);
  CodingResult<void> writeText(const PlaitText& text);
  void advance(std::uint64_t i);

  std::shared_ptr<PlaitEncoderImpl> impl_;
  std::vector<AnyCodingKey> codingPath_;
  std::optional<ObjId> objectId_;
  std::optional<CodingError> lookupError_;
  std::size_t pending_ = 0;
  EncodingRecord* record_ = nullptr;
  std::int64_t count_ = 0;
};

}  // namespace inkslate::plait
