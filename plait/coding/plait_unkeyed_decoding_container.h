/*
 * Decodes list elements one after another, choosing by the requested type at compile time how each
 * is read. Plain scalars and the special types (Url, Date, Data, Counter, PlaitText) are read as
 * one stored value and checked against the exact kind they need; other types are handed to their
 * own Coding with a child decoder at the current index. The shared state is currentIndex_: plain
 * scalars and child decodes move it in decode(), the special types in special(). Errors come back
 * as results, and apart from a failed text binding they leave the position where it was.
 */
#pragma once
// PlaitUnkeyedDecodingContainer: the elements of one list handed out front to back. Each call
// reads the element at currentIndex straight from the document and moves on only when it was
// taken. count is the list's length when the container was made; elements another writer removed
// since show as a missing element.

#include <cstdint>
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

class PlaitKeyedDecodingContainer;

class PlaitUnkeyedDecodingContainer {
 public:
  PlaitUnkeyedDecodingContainer(PlaitDecoderImpl impl, ObjId objectId,
                                std::optional<std::int64_t> count)
      : impl_(std::move(impl)), objectId_(std::move(objectId)), count_(count) {}

  const std::vector<AnyCodingKey>& codingPath() const { return impl_.codingPath(); }
  std::optional<std::int64_t> count() const { return count_; }
  // An absent count is taken as 0, so such a container is at its end from the start. With a count
  // of 3 the indexes 0 to 2 are before the end and 3 is at it.
  bool isAtEnd() const { return currentIndex_ >= count_.value_or(0); }
  std::int64_t currentIndex() const { return currentIndex_; }

  // True, moving on, when the element is null; false, staying, otherwise.
  CodingResult<bool> decodeNil();

  template <class T>
  CodingResult<T> decode() {
    // These types are matched against one stored value, so the element is read first and its type
    // name goes into any error text. A type outside this list skips that read, because its Coding
    // may need a map, a list or a scalar and asks the child decoder itself.
    if constexpr (CodingScalar<T> || std::is_same_v<T, Url> || std::is_same_v<T, Date> ||
                  std::is_same_v<T, Data> || std::is_same_v<T, Counter> ||
                  std::is_same_v<T, PlaitText>) {
      auto element = readElement(codingTypeName<T>());
      if (!element) return strata::unexpected(element.error());
      if constexpr (CodingScalar<T>) {
        auto v = convert<T>(*element);
        // Moving only on success lets a caller try another type on the same element after a
        // failure.
        if (v) ++currentIndex_;
        return v;
      } else {
        return special<T>(*element);
      }
    } else {
      auto v = Coding<T>::decode(impl_.child(indexKey()));
      if (v) ++currentIndex_;
      return v;
    }
  }

  // The containers of the current element, moving on when they are made. No end check.
  CodingResult<PlaitKeyedDecodingContainer> nestedContainer();
  CodingResult<PlaitUnkeyedDecodingContainer> nestedUnkeyedContainer();
  // The state that made the container: the list's path, not the current element's.
  const PlaitDecoderImpl& superDecoder() const { return impl_; }

 private:
  // currentIndex_ starts at 0 and is only ever incremented in this header, so the cast to unsigned
  // keeps its value.
  AnyCodingKey indexKey() const {
    return AnyCodingKey::index(static_cast<std::uint64_t>(currentIndex_));
  }
  CodingResult<Value> readElement(const std::string& type) const;
  DecodingError mismatch(const std::string& type, const Value& found) const;
  DecodingError specialMismatch(const std::string& type, const Value& found,
                                const std::string& tail) const;
  DecodingError corrupted(const std::string& text) const;
  CodingResult<Counter> bindCounter() const;
  CodingResult<PlaitText> bindText(const ObjId& text) const;

  // Tells two failures apart: a stored value of the wrong kind ends in mismatch() at the bottom,
  // while the right kind with a value T cannot hold gives corrupted(). It is const and leaves
  // moving the index to decode().
  template <class T>
  CodingResult<T> convert(const Value& v) const {
    const std::string name = codingTypeName<T>();
    // isScalar() is tested first so that scalar() is not asked of a map, list or text object.
    const auto is = [&](ScalarValue::Kind k) { return v.isScalar() && v.scalar().kind() == k; };
    if constexpr (std::is_same_v<T, bool>) {
      if (is(ScalarValue::Kind::Boolean)) return v.scalar().boolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (is(ScalarValue::Kind::String)) return v.scalar().string();
    } else if constexpr (CodingFloat<T>) {
      // Only a stored F64 is taken for a floating point type; a stored Int or Uint falls through
      // to the mismatch. The value goes through its text form and is parsed as T, so a float is
      // made from the decimal text and not by narrowing the double.
      if (is(ScalarValue::Kind::F64)) {
        const std::string text = shortestText(v.scalar().f64());
        if (auto parsed = parseFloat<T>(text)) return *parsed;
        return strata::unexpected(corrupted("Parsed Plait floating point value <" + text +
                                            "> does not fit in " + name + "."));
      }
    } else {
      // Either stored integer kind serves any integer type, signed or not, as long as the value
      // fits. A stored 300 asked for as an 8-bit integer is the right kind but out of range, so it
      // is reported as corrupted and not as a mismatch.
      if (is(ScalarValue::Kind::Int)) {
        if (auto n = fromStored<T>(v.scalar().int_())) return *n;
        return strata::unexpected(corrupted("Parsed Plait number <" +
                                            std::to_string(v.scalar().int_()) +
                                            "> does not fit in " + name + "."));
      }
      if (is(ScalarValue::Kind::Uint)) {
        if (auto n = fromStored<T>(v.scalar().uint())) return *n;
        return strata::unexpected(corrupted("Parsed Plait number <" +
                                            std::to_string(v.scalar().uint()) +
                                            "> does not fit in " + name + "."));
      }
    }
    return strata::unexpected(mismatch(name, v));
  }

  // Unlike convert, this moves currentIndex_ itself, because the types differ in when the element
  // counts as taken.
  template <class T>
  CodingResult<T> special(const Value& v) {
    const auto is = [&](ScalarValue::Kind k) { return v.isScalar() && v.scalar().kind() == k; };
    if constexpr (std::is_same_v<T, Url>) {
      // A string that does not parse as a URL drops out of this block and gets the same error as
      // an element that is no string at all.
      if (is(ScalarValue::Kind::String)) {
        if (auto url = Url::parse(v.scalar().string())) {
          ++currentIndex_;
          return *url;
        }
      }
      return strata::unexpected(specialMismatch("URL", v, ", but it wasn't a `URL` type."));
    } else if constexpr (std::is_same_v<T, Date>) {
      if (!is(ScalarValue::Kind::Timestamp)) {
        return strata::unexpected(specialMismatch("Date", v, ", but it wasn't a `.timestamp`."));
      }
      ++currentIndex_;
      return v.scalar().timestamp();
    } else if constexpr (std::is_same_v<T, Data>) {
      if (!is(ScalarValue::Kind::Bytes)) {
        return strata::unexpected(specialMismatch("Data", v, ", but it wasn't a `.data`."));
      }
      ++currentIndex_;
      return Data{v.scalar().bytes()};
    } else if constexpr (std::is_same_v<T, Counter>) {
      if (!is(ScalarValue::Kind::Counter)) {
        return strata::unexpected(specialMismatch("Counter", v, ", but it wasn't a `.counter`."));
      }
      // bindCounter takes no argument and has only the container's state to find the counter by,
      // so it runs while currentIndex_ still names this element. A failed binding leaves the index
      // in place.
      auto c = bindCounter();
      if (c) ++currentIndex_;
      return c;
    } else {
      if (!(v.isObject() && v.objType() == ObjType::Text)) {
        return strata::unexpected(
            specialMismatch("PlaitText", v, ", but it wasn't a `.text` object."));
      }
      ++currentIndex_;  // before binding: a failed binding still moves on
      return bindText(v.objId());
    }
  }

  PlaitDecoderImpl impl_;
  ObjId objectId_;
  std::optional<std::int64_t> count_;
  std::int64_t currentIndex_ = 0;
};

}  // namespace inkslate::plait
