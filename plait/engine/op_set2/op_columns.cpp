/*
 * Turns a document's op column directory and data into Columns, and writes Columns back as one
 * buffer with a spec and range per column. Loading starts with id_actor, whose length becomes the
 * row count that the other per-row columns must match. The sums of succ_count and value_meta then
 * size the successor columns and the value bytes, so those two load before what they size. Counter
 * ranges are checked last, on the loaded columns.
 */
#include "plait/engine/op_set2/op_columns.h"

#include "plait/engine/op_set2/actor_shift.h"
#include "strata/raw_load_cut.h"

#include <algorithm>
#include <optional>
#include <string>

namespace plait::op_set2 {

namespace {

using strata::PackError;
using namespace op_spec;

// Returns nothing both for an absent column and for a bad range; out_of_range tells the two apart.
// It is set here but not cleared, so the caller starts it at false. The first entry with the spec
// is used, and a stored spec of 29 matches 21, as 29 without bit 8 is 21.
std::optional<strata::Bytes> find(std::span<const OpColumnEntry> dir, strata::Bytes data,
                                  std::uint32_t spec, bool& out_of_range) {
  for (const auto& e : dir) {
    if ((e.spec & ~kDeflateBit) != spec) continue;
    if (e.start > e.end || e.end > data.size()) {
      out_of_range = true;
      return std::nullopt;
    }
    return data.subspan(e.start, e.end - e.start);
  }
  return std::nullopt;
}

PackError wrong_length(std::uint32_t spec, std::uint64_t got, std::uint64_t want) {
  return PackError::invalid_value("column of " + std::to_string(want) + " items",
                                  "column " + std::to_string(spec) + " holds " +
                                      std::to_string(got));
}

// Counters of ids, keys and successors lie in 0..2^32-1. Checked run by run: a stored run
// may repeat one difference for billions of items.
std::optional<PackError> check_counters(const DeltaColumn& col, std::uint32_t spec) {
  using Cursor = strata::DeltaCursor;
  auto slabs = col.slabs().iter();
  while (const strata::Slab* slab = slabs.next()) {
    Cursor c = Cursor::at_start(*slab);
    // Each slab carries the value its differences start from, so the sum restarts here and not
    // from the slab before.
    __int128 v = slab->abs();
    while (auto run = strata::ColumnCursor<Cursor>::next_run(c, slab->bytes())) {
      // A null run adds no difference, so the running value stays as it is.
      if (!run->value) continue;
      // A run repeats one difference, so its values rise or fall steadily and the first and last
      // bound the rest. From v = 10, four times -3 gives 7, 4, 1, -2: first is 7, last is -2, and
      // the run is refused. The 128-bit type holds count times difference where 64 bits could
      // overflow.
      const __int128 first = v + *run->value;
      const __int128 last = v + static_cast<__int128>(run->count) * *run->value;
      if (std::min(first, last) < 0)
        return PackError::invalid_value("non-negative counter",
                                        "negative counter in column " + std::to_string(spec));
      if (std::max(first, last) > 0xFFFFFFFF)
        return PackError::counter_out_of_range(static_cast<std::uint64_t>(std::max(first, last)));
      v = last;
    }
  }
  return std::nullopt;
}

// The extra arguments go on to Col::load: the actor columns pass the number of actors, the others
// pass nothing.
template <class Col, class... Extra>
strata::expected<Col, PackError> load_or_nulls(std::span<const OpColumnEntry> dir,
                                               strata::Bytes data, std::uint32_t spec,
                                               std::uint64_t n, Extra... extra) {
  bool bad = false;
  auto bytes = find(dir, data, spec, bad);
  if (bad) return strata::unexpected(PackError::bad_format());
  if (!bytes) return Col::new_null(n);
  auto col = Col::load(*bytes, extra...);
  if (!col) return strata::unexpected(col.error());
  if (col->len() != n) return strata::unexpected(wrong_length(spec, col->len(), n));
  return std::move(*col);
}

// Relies on dir, data and cols of the function that uses it, and returns from that function on
// failure.
#define PLAIT_LOAD(field, Col, spec, n, ...)                                  \
  do {                                                                        \
    auto loaded = load_or_nulls<Col>(dir, data, spec, n, ##__VA_ARGS__);     \
    if (!loaded) return strata::unexpected(loaded.error());                   \
    cols.field = std::move(*loaded);                                          \
  } while (0)

}  // namespace

strata::expected<Columns, PackError> op_columns_from_document(std::span<const OpColumnEntry> dir,
                                                              strata::Bytes data,
                                                              std::size_t actors) {
  Columns cols;
  bool bad = false;
  if (auto bytes = find(dir, data, kIdActor, bad)) {
    auto col = ActorColumn::load(*bytes, std::uint64_t{actors});
    if (!col) return strata::unexpected(col.error());
    cols.id_actor = std::move(*col);
  }
  if (bad) return strata::unexpected(PackError::bad_format());
  const std::uint64_t n = cols.id_actor.len();
  PLAIT_LOAD(id_ctr, DeltaColumn, kIdCtr, n);
  PLAIT_LOAD(obj_actor, ActorColumn, kObjActor, n, std::uint64_t{actors});
  PLAIT_LOAD(obj_ctr, U64Column, kObjCtr, n);
  PLAIT_LOAD(key_actor, ActorColumn, kKeyActor, n, std::uint64_t{actors});
  PLAIT_LOAD(key_ctr, DeltaColumn, kKeyCtr, n);
  PLAIT_LOAD(key_str, StrColumn, kKeyStr, n);
  PLAIT_LOAD(insert, BoolColumn, kInsert, n);
  PLAIT_LOAD(action, ActionColumn, kAction, n);
  PLAIT_LOAD(mark_name, StrColumn, kMarkName, n);
  PLAIT_LOAD(expand, BoolColumn, kExpand, n);
  PLAIT_LOAD(succ_count, U64Column, kSuccCount, n);
  // The successor columns hold one entry per successor, not per row: counts of 2, 0 and 1 make e
  // 3.
  const std::uint64_t e = cols.succ_count.acc_before(n);
  PLAIT_LOAD(succ_actor, ActorColumn, kSuccActor, e, std::uint64_t{actors});
  PLAIT_LOAD(succ_ctr, DeltaColumn, kSuccCtr, e);
  PLAIT_LOAD(value_meta, MetaColumn, kValueMeta, n);
  const std::uint64_t b = cols.value_meta.acc_before(n);
  if (auto bytes = find(dir, data, kValue, bad)) {
    if (bytes->size() != b) return strata::unexpected(wrong_length(kValue, bytes->size(), b));
    // Cut between values as edits cut the column; a value's length is its meta's weight.
    auto metas = cols.value_meta.iter();
    // The callback moves a proposed cut to the end of the value it falls in. With values of 5, 4
    // and 6 bytes and at = 7, before is 5, the straddling value is 4 long, and the cut goes to 9.
    // When no value is left, it is the end of the data, b.
    cols.value = RawColumn::from_loaded(
        strata::load_raw_cut<strata::RawCursor::kSlabBytes>(*bytes, [&](std::uint64_t at) -> std::uint64_t {
          // The iterator may already stand past at, having read a straddling value for an earlier
          // cut. The min then makes the step 0, where a plain subtraction would wrap.
          metas.advance_acc(at - std::min(at, metas.acc()));
          const std::uint64_t before = metas.acc();
          if (before >= at) return before;
          const auto straddling = metas.next();
          return straddling && *straddling ? before + (*straddling)->length() : b;
        }));
  } else {
    if (bad) return strata::unexpected(PackError::bad_format());
    cols.value = RawColumn::new_null(b);
  }
  // These are the columns stored as differences, whose values show only when summed. obj_ctr is
  // not among them: OpIter tests its range as it reads a row.
  for (auto [col, spec] : {std::pair{&cols.id_ctr, kIdCtr}, std::pair{&cols.key_ctr, kKeyCtr},
                           std::pair{&cols.succ_ctr, kSuccCtr}})
    if (auto err = check_counters(*col, spec)) return strata::unexpected(*err);
  return cols;
}

#undef PLAIT_LOAD

OpColumnLayout doc_op_column_layout(const Columns& cols, const std::vector<std::uint32_t>* actor_rank) {
  OpColumnLayout out;
  // Columns are appended to the same buffer, so the order of the calls below fixes both the byte
  // order and the directory order. A column that wrote no bytes gets no entry.
  auto add = [&](std::uint32_t spec, const auto& col, bool even_if_null) {
    const strata::ByteRange r = even_if_null ? col.save_to(out.bytes) : col.save_to_unless_empty(out.bytes);
    if (r.second > r.first) out.columns.emplace_back(spec, r);
  };
  // Ranks that equal their indexes change nothing, so {0, 1, 2} writes the columns as they are,
  // while {1, 0, 2} needs them renumbered.
  bool by_index = true;
  if (actor_rank)
    for (std::size_t i = 0; i < actor_rank->size() && by_index; ++i) by_index = (*actor_rank)[i] == i;
  auto add_actors = [&](std::uint32_t spec, const ActorColumn& col) {
    if (by_index) return add(spec, col, false);
    // Renumbering works on a copy, since cols belongs to the caller and keeps its own indexes.
    ActorColumn ranked = col;
    renumber_actor_indices(ranked, *actor_rank);
    add(spec, ranked, false);
  };
  add_actors(kObjActor, cols.obj_actor);
  add(kObjCtr, cols.obj_ctr, false);
  add_actors(kKeyActor, cols.key_actor);
  add(kKeyCtr, cols.key_ctr, false);
  add(kKeyStr, cols.key_str, false);
  add_actors(kIdActor, cols.id_actor);
  add(kIdCtr, cols.id_ctr, false);
  // insert alone goes through save_to, so it is not subject to the test that leaves the other
  // columns out.
  add(kInsert, cols.insert, true);
  add(kAction, cols.action, false);
  add(kValueMeta, cols.value_meta, false);
  add(kValue, cols.value, false);
  add(kSuccCount, cols.succ_count, false);
  add_actors(kSuccActor, cols.succ_actor);
  add(kSuccCtr, cols.succ_ctr, false);
  add(kExpand, cols.expand, false);
  add(kMarkName, cols.mark_name, false);
  return out;
}

}  // namespace plait::op_set2
