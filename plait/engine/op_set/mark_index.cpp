/*
 * Keeps, for each op row, whether a mark begins or ends there, and answers which marks are open at
 * a row. The column data_ stores only kind and id, while cache_ holds the name and value of each
 * begin, so a method that adds, removes or renumbers begins must change both. marks_at relies on
 * this: it collects open begin ids from the column and then looks up each one in the cache.
 */
#include "plait/engine/op_set/mark_index.h"

#include <set>

#include "plait/engine/op_set2/column_edit.h"
#include "strata/check.h"

namespace plait {

using strata::MarkIndexValue;

std::vector<std::optional<MarkIndexValue>> MarkIndexColumn::values_of(
    const std::vector<std::optional<MarkIndexEntry>>& entries) {
  std::vector<std::optional<MarkIndexValue>> values;
  values.reserve(entries.size());
  for (const auto& e : entries) {
    if (!e) {
      values.emplace_back();
      continue;
    }
    const auto kind =
        e->kind == MarkIndexEntry::Kind::Start ? MarkIndexValue::Kind::Start : MarkIndexValue::Kind::End;
    values.push_back(MarkIndexValue{kind, e->id.counter, e->id.actor});
    if (e->kind == MarkIndexEntry::Kind::Start) cache_[e->id] = e->data;
  }
  return values;
}

void MarkIndexColumn::splice(std::uint64_t pos,
                             const std::vector<std::optional<MarkIndexEntry>>& entries) {
  data_.splice(pos, 0, values_of(entries));
}

void MarkIndexColumn::splice_sparse(std::uint64_t pos, std::uint64_t rows,
                                    std::span<const std::pair<std::uint64_t, MarkIndexEntry>> entries) {
  // A loaded op set without marks: one run of nulls, not a value per row.
  if (entries.empty() && data_.len() == 0 && rows > 0) {
    data_ = Column::new_null(rows);
    return;
  }
  std::vector<std::optional<MarkIndexValue>> values(rows);
  for (const auto& [row, e] : entries) {
    STRATA_CHECK(row < rows, "mark entry beyond the rows");
    const auto kind =
        e.kind == MarkIndexEntry::Kind::Start ? MarkIndexValue::Kind::Start : MarkIndexValue::Kind::End;
    values[row] = MarkIndexValue{kind, e.id.counter, e.id.actor};
    if (e.kind == MarkIndexEntry::Kind::Start) cache_[e.id] = e.data;
  }
  data_.splice(pos, 0, values);
}

void MarkIndexColumn::insert_runs(
    std::span<const std::pair<std::uint64_t, const std::vector<std::optional<MarkIndexEntry>>*>> runs) {
  using Values = std::vector<std::optional<MarkIndexValue>>;
  std::vector<Values> values;
  values.reserve(runs.size());
  std::vector<std::pair<std::uint64_t, const Values*>> placed;
  placed.reserve(runs.size());
  // All values are built before their addresses are taken, so the pointers in placed stay valid.
  for (const auto& [pos, entries] : runs) values.push_back(values_of(*entries));
  for (std::size_t i = 0; i < runs.size(); ++i) placed.emplace_back(runs[i].first, &values[i]);
  op_set2::insert_runs_into(data_, std::span<const std::pair<std::uint64_t, const Values*>>(placed));
}

void MarkIndexColumn::remove(std::uint64_t pos) {
  STRATA_CHECK(pos < data_.len(), "mark entry beyond the rows");
  // Read before the splice, while the row still tells which begin to drop from the cache.
  const auto v = data_.get(pos).value_or(std::nullopt);
  if (v && v->kind == MarkIndexValue::Kind::Start) cache_.erase(OpId{v->counter, v->actor});
  data_.splice(pos, 1, std::vector<std::optional<MarkIndexValue>>{});
}

void MarkIndexColumn::remove_range(std::uint64_t pos, std::uint64_t n) {
  STRATA_CHECK(pos + n <= data_.len(), "mark entries beyond the rows");
  // Cached begins go first, since erase_range takes away the ids needed to find them.
  auto entries = data_.iter_range(pos, pos + n);
  while (auto run = entries.next_run())
    if (run->value && run->value->kind == MarkIndexValue::Kind::Start)
      cache_.erase(OpId{run->value->counter, run->value->actor});
  op_set2::erase_range(data_, pos, n);
}

MarkMap MarkIndexColumn::marks_at(std::uint64_t pos, IdOrder order, const Clock* clock) const {
  MarkMap out(order);
  if (data_.len() == 0) return out;
  auto found = data_.slabs().find_pos(pos);
  std::set<OpId> open;
  // Begins still open from earlier slabs come with the slab's weight, so only this slab is walked.
  for (const auto& [counter, actor] : found.weight.start) open.insert(OpId{counter, actor});
  std::uint64_t at = found.weight.pos;
  strata::RunIter<strata::RleCursor<64, MarkIndexValue>> runs(*found.slab);
  // The row pos itself counts: in a slab starting at row 10, a query for 12 applies rows 10 to 12,
  // so a begin at 12 is open and an end at 12 is closed.
  while (at <= pos) {
    auto run = runs.next_run();
    if (!run) break;
    if (run->value && run->count > 0) {
      const OpId id{run->value->counter, run->value->actor};
      if (run->value->kind == MarkIndexValue::Kind::Start) {
        open.insert(id);
      } else {
        open.erase(id);
      }
    }
    at += run->count;
  }
  for (const OpId& id : open) {
    if (clock && (id.actor >= clock->size() || !clock->covers(id))) continue;
    auto it = cache_.find(id);
    STRATA_CHECK(it != cache_.end(), "mark begin without cached data");
    // The set is sorted by raw actor index; emplacing into out reorders the marks by the given
    // IdOrder.
    out.emplace(id, it->second);
  }
  return out;
}

void MarkIndexColumn::renumber(const std::function<std::uint32_t(std::uint32_t)>& shift) {
  data_ = Column::from_mapped(data_, [&](const std::optional<MarkIndexValue>& v) {
    if (!v) return v;
    MarkIndexValue m = *v;
    m.actor = shift(m.actor);
    return std::optional<MarkIndexValue>(m);
  });
  // Rebuilt under the new ids; shift must keep distinct actors distinct, or emplace would drop
  // data for ids that collide.
  std::unordered_map<OpId, MarkData, OpIdHash> cache;
  for (auto& [id, data] : cache_) cache.emplace(OpId{id.counter, shift(id.actor)}, std::move(data));
  cache_ = std::move(cache);
}

void MarkIndexColumn::remove_actor(std::uint32_t k) {
  // For k = 1, actor 2 becomes 1 and 0 stays; k itself is not shifted, so its entries must be gone
  // before the call.
  renumber([k](std::uint32_t a) { return a > k ? a - 1 : a; });
}

}  // namespace plait
