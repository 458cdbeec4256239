/*
 * Answers reads by first resolving the exported object id to the op set's own id and type, then
 * handing that id and the clock to an op set seek, iterator or walk. Op ids that go back to the
 * caller are exported again, since the internal actor numbers mean nothing outside this op set. A
 * null or absent clock reads the present state. Marks are the main work done here: they are
 * gathered by walking the winning ops in order and tracking which marks are open.
 */
#include "plait/engine/doc_reader.h"

#include <algorithm>
#include <limits>
#include <map>

#include "plait/engine/hex.h"
#include "plait/engine/hydrate/hydrate.h"
#include "plait/engine/iter/mark_set_iter.h"
#include "plait/engine/iter/mark_state.h"
#include "plait/engine/iter/op_value.h"
#include "plait/engine/iter/top_op_iter.h"
#include "plait/engine/iter/value_width.h"
#include "plait/engine/patches/log_diff.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/storage/column_spec.h"
#include "strata/check.h"

namespace plait {

namespace {

// The highest counter accepted from an exported id or a cursor: 4294967295 passes and 4294967296
// is refused. Both paths test it before calling OpId::make.
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The root has no op, so it comes back as a default OpId, whose zero counter exid_to_obj takes as
// the sign for the root.
strata::expected<OpId, PlaitError> DocReader::exid_to_opid(const ExId& id) const {
  if (id.is_root()) return OpId{};
  const auto idx = ops_.exid_actor(id);
  // A counter beyond 32 bits names no op of any document.
  if (!idx || id.counter() > kMaxU32) return strata::unexpected(PlaitError::invalid_obj_id(id.to_string()));
  return OpId::make(id.counter(), *idx);
}

strata::expected<ObjMeta, PlaitError> DocReader::exid_to_obj(const ExId& id) const {
  auto op = exid_to_opid(id);
  if (!op) return strata::unexpected(op.error());
  // Must come before the object_type lookup, as no op made the root; its type is fixed as Map.
  if (op->counter == 0) return ObjMeta{ObjId::root(), ObjType::Map};
  const ObjId obj{*op};
  auto typ = ops_.object_type(obj);
  if (!typ) return strata::unexpected(PlaitError::not_an_object());
  return ObjMeta{obj, *typ};
}

// The one place where a property is matched to the object's type: maps and tables take keys, lists
// and texts take indexes, and a mismatch is InvalidOp. get_for and get_all_for both rely on it.
strata::expected<op_set2::FoundOps, PlaitError> DocReader::found_ops(const ExId& obj,
                                                                    const Prop& prop,
                                                                    const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  const bool map = meta->typ == ObjType::Map || meta->typ == ObjType::Table;
  if (map && prop.is_map()) return ops_.seek_ops_by_map_key(meta->id, prop.key(), clock);
  if (!map && !prop.is_map())
    return ops_.seek_ops_by_index(meta->id, prop.index(), meta->typ == ObjType::Text, clock);
  return strata::unexpected(PlaitError::invalid_op(meta->typ));
}

strata::expected<std::optional<std::pair<Value, ExId>>, PlaitError> DocReader::get_for(
    const ExId& obj, const Prop& prop, const Clock* clock) const {
  auto found = found_ops(obj, prop, clock);
  if (!found) return strata::unexpected(found.error());
  if (found->ops.empty()) return std::optional<std::pair<Value, ExId>>();
  // Conflicting values come winner last, so back() is the value to show, and get_all_for keeps
  // that order. The empty case has to return first, since back() needs an element.
  const auto& winner = found->ops.back();
  return std::optional(std::pair{iter::op_value(winner), id_to_exid(winner.id)});
}

strata::expected<std::vector<std::pair<Value, ExId>>, PlaitError> DocReader::get_all_for(
    const ExId& obj, const Prop& prop, const Clock* clock) const {
  auto found = found_ops(obj, prop, clock);
  if (!found) return strata::unexpected(found.error());
  std::vector<std::pair<Value, ExId>> out;
  for (const auto& op : found->ops) out.emplace_back(iter::op_value(op), id_to_exid(op.id));
  return out;
}

iter::Keys DocReader::keys_for(const ExId& obj, std::optional<Clock> clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return {};
  // The clock is taken by value and moved along because the iterator is stepped after this call
  // has returned.
  return ops_.keys(meta->id, std::move(clock));
}

iter::Values DocReader::values_for(const ExId& obj, std::optional<Clock> clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return {};
  return ops_.values(meta->id, std::move(clock));
}

iter::MapRange DocReader::map_range_for(const ExId& obj, std::optional<Clock> clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return {};
  return ops_.map_range_for(meta->id, std::move(clock));
}

iter::ListRange DocReader::list_range_for(const ExId& obj, std::optional<Clock> clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return {};
  return ops_.list_range(meta->id, std::move(clock));
}

std::uint64_t DocReader::length_for(const ExId& obj, const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return 0;
  return ops_.length(meta->id, clock);
}

strata::expected<std::string, PlaitError> DocReader::text_for(const ExId& obj,
                                                              const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  return ops_.text(meta->id, clock);
}

// Cuts the sequence into runs of neighbouring elements under the same mark set, then splits each
// run by mark name. Mark ops change the open set but take up no position.
strata::expected<std::vector<marks::Mark>, PlaitError> DocReader::marks_for(
    const ExId& obj, const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  std::vector<marks::Mark> out;
  if (meta->typ == ObjType::Map || meta->typ == ObjType::Table) return out;
  struct Range {
    ScalarValue value;
    std::uint64_t start, len;
  };
  // Keyed by name in a sorted map, which is what puts the result in name order. Within a name,
  // ranges stay in document order because runs are recorded from left to right.
  std::map<std::string, std::vector<Range>> acc;
  // Files one finished run under each mark it carries. An unmarked run, or one of zero width, adds
  // nothing.
  auto record = [&](const patches::SharedMarkSet& set, std::uint64_t start, std::uint64_t width) {
    if (!set || width == 0) return;
    iter::MarkSetIter marks(*set);
    while (const auto mark = marks.next()) {
      const auto& value = mark->value;
      auto& ranges = acc[std::string(mark->name)];
      // Joins a range to the one before only if the value is equal and no gap lies between. With
      // bold over 0 to 5 and italic over 3 to 5, the runs are 0 to 3 and 3 to 5; bold's second
      // piece starts at 0 + 3, so it grows to length 5, while italic gets its own range.
      if (!ranges.empty() && ranges.back().value == value &&
          ranges.back().start + ranges.back().len == start)
        ranges.back().len += width;
      else
        ranges.push_back(Range{value, start, width});
    }
  };
  const bool text = meta->typ == ObjType::Text;
  iter::MarkState marks(ops_.id_order());
  patches::SharedMarkSet run;  // none: no current run
  std::uint64_t pos = 0, run_start = 0, run_width = 0;
  auto winners = ops_.top_ops(meta->id, clock ? std::optional<Clock>(*clock) : std::nullopt);
  while (auto op = winners.next()) {
    if (op->action == op_set2::Action::Mark) {
      marks.apply(*op);
      continue;
    }
    const auto& item = marks.set();
    // Text positions advance by the element's width in the document's encoding, so one element can
    // move pos by more than 1; a list element counts as 1.
    const std::uint64_t width = text ? iter::value_width(ops_.text_encoding(), iter::op_value(*op)) : 1;
    // Two unmarked neighbours also count as the same run. Sets are compared by content, so closing
    // a mark and opening an equal one does not cut the run.
    const bool extends = (!run && !item) || (run && item && *run == *item);
    if (!extends) {
      // The old run is recorded before its start and width are overwritten. On a first, marked
      // element, run is still none and record ignores it.
      record(run, run_start, run_width);
      run = item;
      run_start = pos;
      run_width = 0;
    }
    pos += width;
    run_width += width;
  }
  // The loop records a run only when the next one begins, so the last run is still pending here.
  record(run, run_start, run_width);
  for (auto& [name, ranges] : acc)
    for (auto& r : ranges) out.push_back(marks::Mark{r.start, r.start + r.len, name, r.value});
  return out;
}

strata::expected<patches::MarkSet, PlaitError> DocReader::get_marks(const ExId& obj, std::uint64_t index,
                                                                  const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  // Callers count in the text's units, so a wide character answers for every unit it covers.
  const bool text = meta->typ == ObjType::Text;
  iter::MarkState marks(ops_.id_order());
  std::uint64_t pos = 0;
  auto winners = ops_.top_ops(meta->id, clock ? std::optional<Clock>(*clock) : std::nullopt);
  while (auto op = winners.next()) {
    if (op->action == op_set2::Action::Mark) {
      marks.apply(*op);
      continue;
    }
    pos += text ? iter::value_width(ops_.text_encoding(), iter::op_value(*op)) : 1;
    // pos is now the first unit after this element, so passing index means the element covers it.
    // With widths 1, 2, 1 and index 2, pos goes 1, then 3, and the walk stops at the second
    // element before later mark ops are applied.
    if (pos > index) break;
  }
  const auto& set = marks.set();
  return set ? *set : patches::MarkSet{};
}

strata::expected<std::vector<iter::Span>, PlaitError> DocReader::spans_for(
    const ExId& obj, const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  return ops_.spans(meta->id, clock);
}

iter::DocIter DocReader::iter_for(const ExId& obj, std::optional<Clock> clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return iter::DocIter(ops_);
  return ops_.iter_for(meta->id, std::move(clock));
}

strata::expected<iter::Parents, PlaitError> DocReader::parents_for(
    const ExId& obj, std::optional<Clock> clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  return iter::Parents(ops_, meta->id, std::move(clock));
}

hydrate::Value DocReader::hydrate(const Clock* clock) const {
  return hydrate::hydrate_map(ops_, ObjId::root(), clock);
}

strata::expected<hydrate::Value, PlaitError> DocReader::hydrate_obj(const ExId& obj,
                                                                   const Clock* clock) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  return hydrate::hydrate_obj(ops_, meta->id, clock);
}

strata::expected<cursor::Cursor, PlaitError> DocReader::get_cursor_for(
    const ExId& obj, const cursor::CursorPosition& at, const Clock* clock,
    cursor::MoveCursor move) const {
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  if (!is_sequence(meta->typ)) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  // Start and End name no op, so they work on an empty sequence too and ignore the clock. The type
  // check above still applies to them.
  if (std::holds_alternative<cursor::AtStart>(at)) return cursor::Cursor(cursor::Start{});
  if (std::holds_alternative<cursor::AtEnd>(at)) return cursor::Cursor(cursor::End{});
  const std::uint64_t n = std::get<cursor::AtIndex>(at).index;
  auto found = ops_.seek_ops_by_index(meta->id, n, meta->typ == ObjType::Text, clock);
  if (found.ops.empty()) return strata::unexpected(PlaitError::invalid_index(n));
  const auto& winner = found.ops.back();
  // The winner's actor number holds only inside this op set, so the cursor stores the full actor
  // id; get_cursor_position_for maps it back with find_actor.
  return cursor::Cursor(cursor::OpCursor{winner.id.counter, ops_.get_actor(winner.id.actor), move});
}

strata::expected<std::uint64_t, PlaitError> DocReader::get_cursor_position_for(
    const ExId& obj, const cursor::Cursor& c, const Clock* clock) const {
  // Start and End are answered without reporting a bad object id: Start is 0 at once, and End
  // takes the length, which is 0 for an id that does not resolve.
  if (c.is_start()) return std::uint64_t{0};
  if (c.is_end()) return length_for(obj, clock);
  auto meta = exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  const auto invalid = [&] { return strata::unexpected(PlaitError::invalid_cursor(c.to_string())); };
  if (!is_sequence(meta->typ)) return invalid();
  const cursor::OpCursor& oc = *c.op();
  const auto idx = ops_.find_actor(oc.actor);
  // A counter beyond 32 bits names no op: the cursor came from elsewhere.
  if (!idx || oc.ctr > kMaxU32) return invalid();
  const OpId id = OpId::make(oc.ctr, *idx);
  // An op the clock does not cover had not happened yet at that point, so it has no position there
  // and the cursor is invalid rather than moved.
  if (clock && !clock->covers(id)) return invalid();
  const bool text = meta->typ == ObjType::Text;
  auto found = ops_.seek_list_opid(meta->id, id, text, clock);
  if (!found) return invalid();
  // For a hidden element the index is the place where it would stand, which is the After answer.
  // At index 0 there is nothing visible further left, so Before gives the same.
  if (oc.move_cursor == cursor::MoveCursor::After || found->index == 0 || found->visible)
    return found->index;
  // Climbs from a hidden element through the element named in each op's key until one is visible.
  // Take a, b, c, each inserted after the one before, with b and c deleted: a Before cursor on c
  // goes to b, then to a, and gives 0, where After gives 1. Reaching the head gives 0.
  for (;;) {
    STRATA_CHECK(!found->op.key.is_map(), "a sequence op keyed by a map key");
    const ElemId prev = found->op.key.elem();
    if (prev.is_head()) return std::uint64_t{0};
    found = ops_.seek_list_opid(meta->id, prev.id, text, clock);
    if (!found) return std::uint64_t{0};
    if (found->visible) return found->index;
  }
}

std::vector<patches::Patch> DocReader::diff(const Clock& before, const Clock& after) const {
  patches::PatchLog log;
  patches::log_diff(ops_, ObjId::root(), iter::ViewClocks::diff(before, after), log);
  // Uses the same end clock as the diff above, so the patches are built from the state the log
  // leads to.
  return log.make_patches(ops_, &after);
}

std::vector<patches::Patch> DocReader::current_state(const Clock* clock) const {
  patches::PatchLog log;
  // current_state passes the same clock to both steps as well; without one, both work on the
  // present state.
  patches::log_diff(ops_, ObjId::root(),
                    iter::ViewClocks::current(clock ? std::optional<Clock>(*clock) : std::nullopt),
                    log);
  return log.make_patches(ops_, clock);
}

void DocReader::diff_opset(const op_set2::OpSet& other, std::ostream& out) const {
  const auto mine = op_set2::doc_op_column_layout(ops_.cols(), &ops_.actor_ranks());
  const auto theirs = op_set2::doc_op_column_layout(other.cols(), &other.actor_ranks());
  if (mine.columns == theirs.columns && mine.bytes == theirs.bytes) return;
  // Copies a column's bytes by its start and end offsets in the layout. A missing column gives an
  // empty run, so it counts as equal to a column that is present but empty.
  auto column_bytes = [](const op_set2::OpColumnLayout& l, std::uint32_t spec) {
    for (const auto& [s, range] : l.columns)
      if (s == spec)
        return std::vector<std::uint8_t>(l.bytes.begin() + static_cast<std::ptrdiff_t>(range.first),
                                         l.bytes.begin() + static_cast<std::ptrdiff_t>(range.second));
    return std::vector<std::uint8_t>();
  };
  // Goes through the fixed list of specs rather than either layout, so a column held by only one
  // side is still compared and the output order does not depend on the inputs.
  for (std::uint32_t spec : op_set2::op_spec::kAll) {
    const auto a = column_bytes(mine, spec), b = column_bytes(theirs, spec);
    if (a == b) continue;
    const storage::ColumnSpec cs{spec};
    out << "column " << cs.id() << " " << storage::column_type_name(cs.type()) << "\n"
        << "  " << encode_hex(a.data(), a.size()) << "\n"
        << "  " << encode_hex(b.data(), b.size()) << "\n";
  }
}

}  // namespace plait
