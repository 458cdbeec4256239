#pragma once
// Coding for the types the value mapping knows itself: the scalars, Date and Data as one single
// value; Counter and PlaitText as a map holding their value under "value", and Url as a map
// holding its text under "relative" (where they stand on their own; as a field or element the
// containers write a counter, a text object and the address's text); std::optional as null or
// the value; std::vector as a list; std::map with text keys as a map. Include this (or the
// encoder and decoder headers, which do) before coding your own types.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plait/coding/coding.h"
#include "plait/coding/coding_scalars.h"
#include "plait/coding/data.h"
#include "plait/coding/plait_decoder_impl.h"
#include "plait/coding/plait_encoder_impl.h"
#include "plait/coding/plait_keyed_decoding_container.h"
#include "plait/coding/plait_keyed_encoding_container.h"
#include "plait/coding/plait_single_value_decoding_container.h"
#include "plait/coding/plait_single_value_encoding_container.h"
#include "plait/coding/plait_unkeyed_decoding_container.h"
#include "plait/coding/plait_unkeyed_encoding_container.h"
#include "plait/counter.h"
#include "plait/date.h"
#include "plait/plait_text.h"
#include "plait/url.h"

namespace inkslate::plait {

template <class T>
CodingResult<T> PlaitDecoderImpl::decode() const {
  if constexpr (std::is_same_v<T, PlaitText> || std::is_same_v<T, Counter> ||
                std::is_same_v<T, Data> || std::is_same_v<T, Date>) {
    auto c = singleValueContainer();
    if (!c) return strata::unexpected(c.error());
    return c->template decode<T>();
  } else {
    return Coding<T>::decode(*this);
  }
}

// One single value: what the single-value containers write and read directly.
template <class T>
struct SingleValueCoding {
  static CodingResult<void> encode(const T& value, Encoder& encoder) {
    return encoder.singleValueContainer().encode(value);
  }
  static CodingResult<T> decode(const Decoder& decoder) {
    auto c = decoder.singleValueContainer();
    if (!c) return strata::unexpected(c.error());
    return c->template decode<T>();
  }
};

template <CodingScalar T>
struct Coding<T> : SingleValueCoding<T> {};
template <>
struct Coding<Date> : SingleValueCoding<Date> {};
template <>
struct Coding<Data> : SingleValueCoding<Data> {};

// A Counter or PlaitText coding itself, which happens where no container writes it as a counter
// or a text object (encoded on its own at a path, or coded by hand): a map holding the current
// value under "value". Read back this way it is unbound and holds that value.
template <class T, class Stored>
struct ValueKeyedCoding {
  static CodingResult<void> encode(const T& value, Encoder& encoder) {
    return encoder.container().encode(Stored(value.value()), "value");
  }
  static CodingResult<T> decode(const Decoder& decoder) {
    auto c = decoder.container();
    if (!c) return strata::unexpected(c.error());
    auto stored = c->template decode<Stored>("value");
    if (!stored) return strata::unexpected(stored.error());
    return T(std::move(*stored));
  }
};
template <>
struct Coding<Counter> : ValueKeyedCoding<Counter, std::int64_t> {};
template <>
struct Coding<PlaitText> : ValueKeyedCoding<PlaitText, std::string> {};

// No scalar holds 128 bits: both widths are refused, as written and as read.
template <class T>
requires std::is_same_v<T, __int128> || std::is_same_v<T, unsigned __int128>
struct Coding<T> {
  static constexpr std::string_view typeName = std::is_same_v<T, __int128> ? "Int128" : "UInt128";
  static CodingResult<void> encode(const T& value, Encoder& encoder) {
    return strata::unexpected(EncodingError::invalidValue(
        value, {encoder.codingPath(), "Unable to encode " + std::string(typeName) +
                                          " directly in Plait: no scalar holds 128 bits."}));
  }
  static CodingResult<T> decode(const Decoder& decoder) {
    return strata::unexpected(DecodingError::typeMismatch(
        std::string(typeName),
        {decoder.codingPath(),
         "Expected to decode " + std::string(typeName) + " but no Plait scalar holds 128 bits."}));
  }
};

template <>
struct Coding<Url> {
  static CodingResult<void> encode(const Url& value, Encoder& encoder) {
    return encoder.container().encode(value.absoluteString(), "relative");
  }
  static CodingResult<Url> decode(const Decoder& decoder) {
    auto c = decoder.container();
    if (!c) return strata::unexpected(c.error());
    auto text = c->decode<std::string>("relative");
    if (!text) return strata::unexpected(text.error());
    if (auto url = Url::parse(*text)) return *url;
    return strata::unexpected(DecodingError::dataCorrupted(
        {appending(decoder.codingPath(), AnyCodingKey("relative")), "Invalid URL string."}));
  }
};

template <class T>
struct Coding<std::optional<T>> {
  static CodingResult<void> encode(const std::optional<T>& value, Encoder& encoder) {
    auto c = encoder.singleValueContainer();
    return value ? c.encode(*value) : c.encodeNil();
  }
  static CodingResult<std::optional<T>> decode(const Decoder& decoder) {
    auto c = decoder.singleValueContainer();
    if (!c) return strata::unexpected(c.error());
    if (c->decodeNil()) return std::optional<T>();
    auto v = c->template decode<T>();
    if (!v) return strata::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
};

template <class T>
struct Coding<std::vector<T>> {
  static CodingResult<void> encode(const std::vector<T>& values, Encoder& encoder) {
    auto c = encoder.unkeyedContainer();
    for (const T& v : values) PLAIT_CODING_TRY(c.encode(v));
    return {};
  }
  static CodingResult<std::vector<T>> decode(const Decoder& decoder) {
    auto c = decoder.unkeyedContainer();
    if (!c) return strata::unexpected(c.error());
    std::vector<T> out;
    while (!c->isAtEnd()) {
      auto v = c->template decode<T>();
      if (!v) return strata::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }
};

template <class T>
struct Coding<std::map<std::string, T>> {
  static CodingResult<void> encode(const std::map<std::string, T>& values, Encoder& encoder) {
    auto c = encoder.container();
    for (const auto& [key, v] : values) PLAIT_CODING_TRY(c.encode(v, key));
    return {};
  }
  static CodingResult<std::map<std::string, T>> decode(const Decoder& decoder) {
    auto c = decoder.container();
    if (!c) return strata::unexpected(c.error());
    std::map<std::string, T> out;
    for (const AnyCodingKey& key : c->allKeys()) {
      auto v = c->template decode<T>(key);
      if (!v) return strata::unexpected(v.error());
      out.emplace(key.stringValue(), std::move(*v));
    }
    return out;
  }
};

}  // namespace inkslate::plait
