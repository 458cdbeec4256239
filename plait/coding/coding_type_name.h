/*
 * Maps a C++ type to the name that coding errors show, entirely by compile-time choice. Known
 * types are matched exactly, then containers build their name from their element's by recursion,
 * then a Coding specialisation may supply its own. What matches none of these still gets a name,
 * so asking for one does not fail to compile.
 */
#pragma once
// The name a coding error gives a requested type: "Bool", "Int8", "UInt", "Date", "URL"... A
// type of one's own names itself with `static constexpr std::string_view typeName` in its
// Coding specialisation; anything else is "Value".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "plait/coding/coding.h"
#include "plait/coding/data.h"
#include "plait/date.h"
#include "plait/url.h"
#include "plait/word_int.h"
#include "plait/word_uint.h"

namespace inkslate::plait {

// Declarations are enough here, as the two classes are only compared by type.
class Counter;
class PlaitText;

// The type of no value, which an unkeyed container's nil test names.
struct Never {};

// These traits pick out the containers whose names are built from an inner type. Each is false
// unless its partial specialisation matches.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
// Only maps keyed by std::string match; a map with another key type goes on to the typeName test.
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <class T>
std::string codingTypeName() {
  // In this constexpr chain only the chosen branch is instantiated, so value_type and mapped_type
  // are never looked up on a type that lacks them.
  if constexpr (std::is_same_v<T, bool>)
    return "Bool";
  else if constexpr (std::is_same_v<T, std::string>)
    return "String";
  else if constexpr (std::is_same_v<T, double>)
    return "Double";
  else if constexpr (std::is_same_v<T, float>)
    return "Float";
  else if constexpr (std::is_same_v<T, Int>)
    return "Int";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "Int8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "Int16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "Int32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "Int64";
  else if constexpr (std::is_same_v<T, UInt>)
    return "UInt";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "UInt8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "UInt16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "UInt32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "UInt64";
  else if constexpr (std::is_same_v<T, Date>)
    return "Date";
  else if constexpr (std::is_same_v<T, Data>)
    return "Data";
  else if constexpr (std::is_same_v<T, Url>)
    return "URL";
  else if constexpr (std::is_same_v<T, Counter>)
    return "Counter";
  else if constexpr (std::is_same_v<T, PlaitText>)
    return "PlaitText";
  else if constexpr (std::is_same_v<T, Never>)
    return "Never";
  else if constexpr (IsOptional<T>::value) {
    // Names nest: an optional vector of Int gives "Optional<Array<Int>>".
    return "Optional<" + codingTypeName<typename T::value_type>() + ">";
  } else if constexpr (IsVector<T>::value) {
    // A vector of std::uint8_t is "Array<UInt8>", whereas Data was already named above.
    return "Array<" + codingTypeName<typename T::value_type>() + ">";
  } else if constexpr (IsStringMap<T>::value) {
    return "Dictionary<String, " + codingTypeName<typename T::mapped_type>() + ">";
  } else if constexpr (requires { Coding<T>::typeName; }) {
    // The specialisation must be declared before this function is first instantiated for T. The
    // 128-bit integers get their names this way.
    return std::string(Coding<T>::typeName);
  } else {
    // Also reached when Coding<T> has no definition, since the requirement above is then simply
    // false.
    return "Value";
  }
}

}  // namespace inkslate::plait
