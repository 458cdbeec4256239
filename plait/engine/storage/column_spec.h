/*
 * Packs a column's id, deflate flag and type into one integer, so that specs compare as plain
 * numbers.
 */
#pragma once
// A column's 32-bit spec word: id << 4 | deflate << 3 | type.

#include <cstdint>
#include <string>

namespace plait::storage {

enum class ColumnType : std::uint8_t {
  Group = 0,
  Actor = 1,
  Integer = 2,
  DeltaInteger = 3,
  Boolean = 4,
  String = 5,
  ValueMetadata = 6,
  Value = 7,
};

const char* column_type_name(ColumnType t);

struct ColumnSpec {
  std::uint32_t word = 0;

  // Id 5 with Value gives 80 | 7 = 87, or 95 with deflate; an id has to fit 28 bits, as the shift
  // drops higher ones.
  static constexpr ColumnSpec make(std::uint32_t id, ColumnType type, bool deflate = false) {
    return ColumnSpec{(id << 4) | (deflate ? 8u : 0u) | static_cast<std::uint32_t>(type)};
  }
  std::uint32_t id() const { return word >> 4; }
  ColumnType type() const { return static_cast<ColumnType>(word & 7); }
  bool deflate() const { return (word & 8) != 0; }
  // Clearing the flag leaves an order by id, then type; with it, a deflated Group (8) would sort
  // after a plain Value (7) of the same id.
  ColumnSpec normalized() const { return ColumnSpec{word & ~8u}; }
  ColumnSpec with_deflate() const { return ColumnSpec{word | 8u}; }
  // "ColumnSpec(id: 5, type: Value, deflate: false)"
  std::string debug() const;
  friend auto operator<=>(const ColumnSpec&, const ColumnSpec&) = default;
};

}  // namespace plait::storage
