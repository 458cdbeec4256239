#pragma once
// MarkInfoIter: the mark fields of each row, from expand and mark_name alone. A null flag reads
// as false and a null name as no name: only a mark begin has one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/read_op_error.h"
#include "strata/expected.h"

namespace plait::op_set2 {

struct MarkInfo {
  std::optional<std::string_view> name;  // views the column: valid while the op set is unchanged
  bool expand = false;
  friend bool operator==(const MarkInfo&, const MarkInfo&) = default;
};

class MarkInfoIter {
 public:
  MarkInfoIter() = default;
  // Rows [start, end), clamped to the row count.
  MarkInfoIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  // The next row's fields; a column that has ended is "missing value: expand" or
  // "missing value: mark_name".
  strata::expected<MarkInfo, ReadOpError> try_next();
  // The same, with nothing when either column has ended.
  std::optional<MarkInfo> next();
  // Skips n rows without decoding them, then reads one (nth(0) is next()).
  std::optional<MarkInfo> nth(std::uint64_t n);
  // Re-targets at rows [start, end) and reads the row at start; a start behind pos() is a
  // broken invariant.
  std::optional<MarkInfo> shift_next(std::uint64_t start, std::uint64_t end);
  // Skips n rows without decoding them.
  void skip(std::uint64_t n);
  std::uint64_t pos() const { return expand_.pos; }

 private:
  StrColumn::Iter name_;
  BoolColumn::Iter expand_;
};

}  // namespace plait::op_set2
