#pragma once
// Coding<T>: how a value of type T writes itself into a document and reads itself back. A type
// takes part by specialising Coding with
//   static CodingResult<void> encode(const T& value, Encoder& encoder);
//   static CodingResult<T> decode(const Decoder& decoder);
// asking the encoder or decoder for one keyed, unkeyed or single-value container and going
// through it. The value mapping provides Coding for bool, std::string, double, float, every
// integer width (with Int and UInt for the machine word), Date, Data, Url, Counter, PlaitText,
// std::optional, std::vector and std::map with text keys.

#include "plait/coding/coding_error.h"

namespace inkslate::plait {

class PlaitEncoderImpl;
class PlaitDecoderImpl;
using Encoder = PlaitEncoderImpl;
using Decoder = PlaitDecoderImpl;

template <class T>
struct Coding;

template <class T>
concept Encodable = requires(const T& v, Encoder& e) {
  { Coding<T>::encode(v, e) } -> std::same_as<CodingResult<void>>;
};

template <class T>
concept Decodable = requires(const Decoder& d) {
  { Coding<T>::decode(d) } -> std::same_as<CodingResult<T>>;
};

}  // namespace inkslate::plait
