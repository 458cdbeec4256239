#pragma once
// PlaitKeyedDecodingContainer: the entries of one map read as the fields of a value. Each field
// reads the entry under its key and converts the stored scalar (numbers between integer widths
// and, by their decimal text, from integers to floats), binds a Counter or PlaitText to the
// document, or hands the field to a child state one key deeper. The map's keys are a snapshot
// taken when the container was made; only allKeys and contains use it.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "plait/coding/coding_error.h"
#include "plait/coding/coding_scalars.h"
#include "plait/coding/coding_type_name.h"
#include "plait/coding/data.h"
#include "plait/coding/plait_decoder_impl.h"
#include "plait/counter.h"
#include "plait/date.h"
#include "plait/plait_text.h"
#include "plait/url.h"
#include "plait/value.h"

namespace inkslate::plait {

class PlaitUnkeyedDecodingContainer;

class PlaitKeyedDecodingContainer {
 public:
  // Reads the map's keys under the document's lock.
  PlaitKeyedDecodingContainer(PlaitDecoderImpl impl, ObjId objectId);

  const std::vector<AnyCodingKey>& codingPath() const { return impl_.codingPath(); }
  const ObjId& objectId() const { return objectId_; }
  // The snapshot's keys, in the document's order.
  std::vector<AnyCodingKey> allKeys() const;
  // Whether the snapshot holds the key's text (canonically equivalent texts count as equal).
  bool contains(const AnyCodingKey& key) const;

  // Whether the entry is the null scalar; keyNotFound when there is none.
  CodingResult<bool> decodeNil(const AnyCodingKey& key) const;

  template <class T>
  CodingResult<T> decode(const AnyCodingKey& key) const {
    if constexpr (CodingScalar<T>) {
      auto entry = readEntry(key);
      if (!entry) return strata::unexpected(entry.error());
      return convert<T>(*entry, key);
    } else if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, Data> ||
                         std::is_same_v<T, Counter> || std::is_same_v<T, PlaitText> ||
                         std::is_same_v<T, Url>) {
      auto entry = readEntry(key);
      if (!entry) return strata::unexpected(entry.error());
      return special<T>(*entry, key);
    } else {
      return Coding<T>::decode(impl_.child(key));
    }
  }

  // Absent when the snapshot lacks the key or the entry is null; otherwise decode.
  template <class T>
  CodingResult<std::optional<T>> decodeIfPresent(const AnyCodingKey& key) const {
    if (!contains(key)) return std::optional<T>();
    auto nil = decodeNil(key);
    if (!nil) return strata::unexpected(nil.error());
    if (*nil) return std::optional<T>();
    auto v = decode<T>(key);
    if (!v) return strata::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  // The containers of a child state at this path and the key, resolved again from the root.
  CodingResult<PlaitKeyedDecodingContainer> nestedContainer(const AnyCodingKey& key) const;
  CodingResult<PlaitUnkeyedDecodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) const;
  // The state that made the container, key or not.
  const PlaitDecoderImpl& superDecoder() const { return impl_; }
  const PlaitDecoderImpl& superDecoder(const AnyCodingKey&) const { return impl_; }

 private:
  CodingResult<Value> readEntry(const AnyCodingKey& key) const;
  DecodingError mismatch(const std::string& type, const Value& found,
                         const AnyCodingKey& key) const;
  DecodingError specialMismatch(const std::string& type, const Value& found,
                                const std::string& tail) const;
  DecodingError corrupted(const std::string& number, const std::string& type,
                          const AnyCodingKey& key) const;
  CodingResult<Counter> bindCounter(const AnyCodingKey& key) const;
  CodingResult<PlaitText> bindText(const ObjId& text) const;

  template <class T>
  CodingResult<T> convert(const Value& v, const AnyCodingKey& key) const {
    const std::string name = codingTypeName<T>();
    const auto is = [&](ScalarValue::Kind k) { return v.isScalar() && v.scalar().kind() == k; };
    if constexpr (std::is_same_v<T, bool>) {
      if (is(ScalarValue::Kind::Boolean)) return v.scalar().boolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (is(ScalarValue::Kind::String)) return v.scalar().string();
    } else if constexpr (CodingFloat<T>) {
      if (is(ScalarValue::Kind::Int) || is(ScalarValue::Kind::F64)) {
        const std::string text = is(ScalarValue::Kind::Int) ? std::to_string(v.scalar().int_())
                                                            : shortestText(v.scalar().f64());
        if (auto parsed = parseFloat<T>(text)) return *parsed;
        return strata::unexpected(corrupted(text, name, key));
      }
    } else {
      if (is(ScalarValue::Kind::Int)) {
        if (auto n = fromStored<T>(v.scalar().int_())) return *n;
        return strata::unexpected(corrupted(std::to_string(v.scalar().int_()), name, key));
      }
      if (is(ScalarValue::Kind::Uint)) {
        if (auto n = fromStored<T>(v.scalar().uint())) return *n;
        return strata::unexpected(corrupted(std::to_string(v.scalar().uint()), name, key));
      }
    }
    return strata::unexpected(mismatch(name, v, key));
  }

  template <class T>
  CodingResult<T> special(const Value& v, const AnyCodingKey& key) const {
    const auto is = [&](ScalarValue::Kind k) { return v.isScalar() && v.scalar().kind() == k; };
    if constexpr (std::is_same_v<T, Date>) {
      if (is(ScalarValue::Kind::Timestamp)) return v.scalar().timestamp();
      return strata::unexpected(specialMismatch("Date", v, ", but it wasn't a `.timestamp`."));
    } else if constexpr (std::is_same_v<T, Data>) {
      if (is(ScalarValue::Kind::Bytes)) return Data{v.scalar().bytes()};
      return strata::unexpected(specialMismatch("Data", v, ", but it wasn't a `.data`."));
    } else if constexpr (std::is_same_v<T, Counter>) {
      if (is(ScalarValue::Kind::Counter)) return bindCounter(key);
      return strata::unexpected(specialMismatch("Counter", v, ", but it wasn't a `.counter`."));
    } else if constexpr (std::is_same_v<T, PlaitText>) {
      if (v.isObject() && v.objType() == ObjType::Text) return bindText(v.objId());
      return strata::unexpected(
          specialMismatch("PlaitText", v, ", but it wasn't a `.text` object."));
    } else {
      if (is(ScalarValue::Kind::String)) {
        if (auto url = Url::parse(v.scalar().string())) return *url;
      }
      return strata::unexpected(specialMismatch("URL", v, ", but it wasn't a `URL` type."));
    }
  }

  PlaitDecoderImpl impl_;
  ObjId objectId_;
  std::vector<std::string> keys_;
};

}  // namespace inkslate::plait
