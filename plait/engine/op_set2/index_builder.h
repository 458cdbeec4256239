#pragma once
// IndexBuilder: builds the index columns and the object index of a loaded op set in one pass.
// Fed row by row in row order: close_group before a row that starts a new key group, then
// process_op for the row and process_succ for each of its successor entries. Grows with the
// rows walked, unless told the counts up front by a caller that has checked them.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set/mark_index.h"
#include "plait/engine/text_encoding.h"

namespace plait::op_set2 {

struct ObjIdHash;

// A stored increment whose value is not an integer: "non numeric argument for inc op".
struct InvalidIncrement {
  std::string message() const { return "non numeric argument for inc op"; }
};

class IndexBuilder {
 public:
  explicit IndexBuilder(TextEncoding enc) : enc_(enc) {}

  // Names the ids of every increment row ahead of the walk: successor entries naming any other
  // op cannot become increment entries, so only these wait for their row. Without it every
  // successor entry waits.
  void expect_increments(std::unordered_set<OpId, OpIdHash> ids) { increments_ = std::move(ids); }
  // Fails for an increment whose value is not an integer.
  std::optional<InvalidIncrement> process_op(const Op& op);
  // Room for that many rows.
  void reserve(std::uint64_t rows);
  void process_succ(const OpId& succ);
  void close_group();

  std::uint64_t rows() const { return counts_.size(); }
  std::uint64_t succ_entries() const { return succ_entries_; }

 private:
  friend class OpSet;

  TextEncoding enc_;
  std::vector<std::int64_t> counts_;  // successors not accounted for by increments; -1: an increment
  std::vector<bool> tops_;
  std::vector<std::uint64_t> widths_;
  std::uint64_t succ_entries_ = 0;
  // (successor entry, amount) of the entries that name an increment; every other entry is
  // null, and most are, so only these are kept.
  std::vector<std::pair<std::uint64_t, std::int64_t>> incs_;
  std::vector<std::pair<std::uint64_t, MarkIndexEntry>> marks_;  // (row, entry) of the mark rows
  std::unordered_map<OpId, std::vector<std::pair<std::uint64_t, std::uint64_t>>, OpIdHash>
      pending_;
  std::vector<std::pair<ObjId, ObjInfo>> objects_;
  std::optional<std::unordered_set<OpId, OpIdHash>> increments_;
  std::uint64_t group_start_ = 0;
  bool row_is_counter_ = false;  // the row whose successors process_succ is told of
};

}  // namespace plait::op_set2
