#pragma once
// ValueIter: the value of each row from its value_meta word and its bytes in the value
// column, which hold every row's value bytes in row order.

#include <cstdint>
#include <optional>

#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/read_op_error.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "strata/expected.h"

namespace plait::op_set2 {

class ValueIter {
 public:
  ValueIter() = default;
  // Rows [start, end); the caller clamps them to the row count. The bytes are found by the
  // value_meta weight of the rows before start.
  ValueIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  // The next row's value: "missing value: value_meta" when the metadata has ended or is null,
  // ReadValue when the bytes run out, InvalidValue when they do not decode.
  strata::expected<ScalarValue, ReadOpError> try_next();
  // The same, the value viewing the column's bytes rather than owning a copy: it stays valid
  // while the columns stay unchanged.
  strata::expected<ScalarValue, ReadOpError> try_next_view();
  // The same, with nothing for the end or an unreadable value.
  std::optional<ScalarValue> next();
  // Skips n rows and their bytes without decoding them, then reads one (nth(0) is next()).
  std::optional<ScalarValue> nth(std::uint64_t n);
  // Re-targets at rows [start, end) and reads the row at start, its bytes found by the
  // weight of the rows skipped; a start behind pos() is a broken invariant.
  std::optional<ScalarValue> shift_next(std::uint64_t start, std::uint64_t end);
  // Skips n rows and their bytes without decoding them.
  void skip(std::uint64_t n);
  std::uint64_t pos() const { return meta_.pos; }

 private:
  strata::expected<ScalarValue, ReadOpError> read(bool view);

  MetaColumn::Iter meta_;
  RawColumn::Iter raw_;
};

}  // namespace plait::op_set2
