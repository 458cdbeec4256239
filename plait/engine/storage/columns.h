#pragma once
// Typed columns of an uncompressed directory: single columns, value columns (metadata with its
// raw bytes) and groups (a count column with the columns grouped under it), after the layout
// check.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/storage/raw_columns.h"
#include "strata/expected.h"

namespace plait::storage {

enum class RangeKind { Rle, String, Delta, Boolean };

struct SingleColumn {
  ColumnSpec spec;
  ByteRange range;
  RangeKind kind;
};

struct ValueColumn {
  ColumnSpec spec;  // of the metadata column
  ByteRange meta;
  ByteRange raw;  // 0..0 when the metadata had no raw partner
};

struct GroupedSingle {
  RangeKind kind;
  ByteRange range;
};
struct GroupedValue {
  ByteRange meta;
  ByteRange raw;
};
using GroupedColumn = std::variant<GroupedSingle, GroupedValue>;

struct GroupColumn {
  ColumnSpec spec;
  ByteRange num;
  std::vector<GroupedColumn> members;
};

using Column = std::variant<SingleColumn, ValueColumn, GroupColumn>;

ColumnSpec spec_of(const Column& c);

class BadColumnLayout {
 public:
  enum class Kind {
    DuplicateColumnSpecs,
    OutOfOrder,
    NestedGroup,
    LoneRawValueColumn,
    MismatchingValueMetadataId,
    NonContiguousColumns,
    DataOutOfRange,
  };
  BadColumnLayout(Kind k, std::uint32_t spec = 0) : kind_(k), spec_(spec) {}
  Kind kind() const { return kind_; }
  std::string to_string() const;

 private:
  Kind kind_;
  std::uint32_t spec_;
};

class Columns {
 public:
  // The layout check of an uncompressed directory over data_len bytes of column data.
  static strata::expected<Columns, BadColumnLayout> try_from_raw(std::size_t data_len,
                                                                 const RawColumns& raw);
  const std::vector<Column>& columns() const { return columns_; }

 private:
  std::vector<Column> columns_;
};

}  // namespace plait::storage
