#pragma once
// PlaitKeyedEncodingContainer: writes the fields of a value into one map of the document, one
// entry per key. Scalars, dates, bytes and addresses are put under the key; a Counter brings the
// counter there to its value; a PlaitText is bound to a text object there; any other value
// encodes itself through a child state at this container's path and the key. Every key written
// is recorded, so the cleanup after the encode deletes the map's other keys. With cautiousWrite
// a write that would replace a stored value of another kind is refused.
//
// The map is resolved once, when the container is made; a failure then is raised by every write.

#include <any>
#include <memory>
#include <optional>
#include <string>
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
class PlaitUnkeyedEncodingContainer;

class PlaitKeyedEncodingContainer {
 public:
  // Resolves path as a map under the state's strategy; holder is the object holding path's last
  // key when known.
  PlaitKeyedEncodingContainer(std::shared_ptr<PlaitEncoderImpl> impl,
                              std::vector<AnyCodingKey> path, const std::optional<ObjId>& holder);

  const std::vector<AnyCodingKey>& codingPath() const { return codingPath_; }
  // The map written into; absent when the path did not resolve.
  const std::optional<ObjId>& objectId() const { return objectId_; }

  // Puts the null scalar under the key, never checking the stored kind.
  CodingResult<void> encodeNil(const AnyCodingKey& key);

  template <class T>
  CodingResult<void> encode(const T& value, const AnyCodingKey& key) {
    PLAIT_CODING_TRY(entry());
    if constexpr (CodingScalar<T>) {
      return writeScalar(toScalar(value), scalarKind<T>(), std::any(value), key,
                         floatRefusal(value, key));
    } else if constexpr (std::is_same_v<T, Date>) {
      return writeScalar(ScalarValue::Timestamp(value), {TypeOfPlaitValue::Kind::timestamp},
                         std::any(value), key);
    } else if constexpr (std::is_same_v<T, Data>) {
      return writeScalar(ScalarValue::Bytes(value.bytes), {TypeOfPlaitValue::Kind::bytes},
                         std::any(value), key);
    } else if constexpr (std::is_same_v<T, Counter>) {
      return writeCounter(value, key);
    } else if constexpr (std::is_same_v<T, PlaitText>) {
      return writeText(value, key);
    } else if constexpr (std::is_same_v<T, Url>) {
      return writeScalar(ScalarValue::String(value.absoluteString()),
                         {TypeOfPlaitValue::Kind::string}, std::any(value), key);
    } else {
      auto child = impl_->child(appending(codingPath_, key), *objectId_);
      PLAIT_CODING_TRY(Coding<T>::encode(value, *child));
      PLAIT_CODING_TRY(child->finish());
      recordKey(key);
      return {};
    }
  }

  // A present value is encoded under the key; an absent one writes and records nothing.
  template <class T>
  CodingResult<void> encodeIfPresent(const std::optional<T>& value, const AnyCodingKey& key) {
    if (!value) return {};
    return encode(*value, key);
  }

  // A keyed or unkeyed container for the map or list at this container's path and the key. The
  // key counts as written here, so the cleanup keeps what the nested container writes.
  PlaitKeyedEncodingContainer nestedContainer(const AnyCodingKey& key);
  PlaitUnkeyedEncodingContainer nestedUnkeyedContainer(const AnyCodingKey& key);
  // The state that made the container, whatever the key: a value encoded through it writes at
  // that state's path.
  PlaitEncoderImpl& superEncoder() { return *impl_; }
  PlaitEncoderImpl& superEncoder(const AnyCodingKey&) { return *impl_; }

 private:
  CodingResult<void> entry() const;
  template <class T>
  std::optional<CodingError> floatRefusal(const T& value, const AnyCodingKey& key) const {
    if constexpr (CodingFloat<T>) {
      if (!std::isfinite(value))
        return refuseFloat(static_cast<double>(value), std::is_same_v<T, float>, key);
    }
    return std::nullopt;
  }
  CodingError refuseFloat(double value, bool isFloat, const AnyCodingKey& key) const;
  CodingResult<void> writeScalar(const ScalarValue& scalar, TypeOfPlaitValue kind, std::any value,
                                 const AnyCodingKey& key,
                                 std::optional<CodingError> refusal = std::nullopt);
  CodingResult<void> writeCounter(const Counter& counter, const AnyCodingKey& key);
  CodingResult<void> writeText(const PlaitText& text, const AnyCodingKey& key);
  CodingResult<std::optional<Value>> readEntry(const std::string& key) const;
  // Puts scalar under the key unless the entry holds exactly it already; with compare, refuses
  // an entry of another kind first.
  CodingResult<void> putScalar(const ScalarValue& scalar, std::optional<TypeOfPlaitValue> compare,
                               const std::any& value, const AnyCodingKey& key);
  void recordKey(const AnyCodingKey& key);

  std::shared_ptr<PlaitEncoderImpl> impl_;
  std::vector<AnyCodingKey> codingPath_;
  std::optional<ObjId> objectId_;
  std::optional<CodingError> lookupError_;
  std::size_t pending_ = 0;
  EncodingRecord* record_ = nullptr;
};

// The text a keyed container files a key under: a name key's text, an index key's number.
std::string keyText(const AnyCodingKey& key);

}  // namespace inkslate::plait
