#pragma once
// MarkIndexColumn: per op row, whether the op begins a mark (naming its own id) or ends one
// (naming the begin), with a span-tree weight that summarises the marks a stretch of rows opens
// and closes. The marks open at any row then cost one tree descent and one slab scan. Names and
// values of the marks live once, in the cache, keyed by the begin's id.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set/mark_data.h"
#include "strata/column_data.h"
#include "strata/mark_index_value.h"
#include "strata/rle.h"

namespace plait {

// One new entry of a splice: a begin with its data, or an end naming its begin.
struct MarkIndexEntry {
  enum class Kind { Start, End };
  Kind kind = Kind::Start;
  OpId id;
  MarkData data;  // Start only

  static MarkIndexEntry start(OpId id, MarkData data) { return {Kind::Start, id, std::move(data)}; }
  static MarkIndexEntry end(OpId begin) { return {Kind::End, begin, {}}; }
};

struct OpIdHash {
  std::size_t operator()(const OpId& id) const {
    std::uint64_t x = (std::uint64_t{id.actor} << 32) | id.counter;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

class MarkIndexColumn {
 public:
  using Column = strata::ColumnData<strata::RleCursor<64, strata::MarkIndexValue>>;

  std::uint64_t len() const { return data_.len(); }
  const Column& data() const { return data_; }

  // Inserts entries (null for ops that are not marks) at row pos; begins enter the cache.
  void splice(std::uint64_t pos, const std::vector<std::optional<MarkIndexEntry>>& entries);
  // Inserts one row that is not a mark at row pos.
  void insert_null(std::uint64_t pos) {
    data_.splice(pos, 0, std::array<std::optional<strata::MarkIndexValue>, 1>{});
  }
  // Inserts rows rows at row pos, null but for the (row, entry) pairs given (rows ascending,
  // relative to pos): a load's op set, whose ops are seldom marks.
  void splice_sparse(std::uint64_t pos, std::uint64_t rows,
                     std::span<const std::pair<std::uint64_t, MarkIndexEntry>> entries);
  // Several runs of entries in one pass: each (pos, entries) before row pos as it is now
  // (ascending).
  void insert_runs(std::span<const std::pair<std::uint64_t, const std::vector<std::optional<MarkIndexEntry>>*>> runs);
  // Removes the entry of row pos; a begin's data leaves the cache with it.
  void remove(std::uint64_t pos);
  // remove for the n rows from pos on.
  void remove_range(std::uint64_t pos, std::uint64_t n);

  // The marks open at row pos (rows up to and including pos counted), in begin-id order by
  // order (the op set's id_order()); with a clock, begins it does not cover are left out.
  MarkMap marks_at(std::uint64_t pos, IdOrder order, const Clock* clock = nullptr) const;

  // The actor at index k left the table (it has no ops): ids above k move down by one.
  void remove_actor(std::uint32_t k);
  // Every actor id a becomes to(a).
  void renumber(const std::function<std::uint32_t(std::uint32_t)>& to);

  const std::unordered_map<OpId, MarkData, OpIdHash>& cache() const { return cache_; }

 private:
  // The stored values of new entries; the data of each begin enters the cache.
  std::vector<std::optional<strata::MarkIndexValue>> values_of(
      const std::vector<std::optional<MarkIndexEntry>>& entries);

  Column data_;
  std::unordered_map<OpId, MarkData, OpIdHash> cache_;
};

}  // namespace plait
