// Reading a document: the readers of the op set, with heads turned into clocks.
#include <iostream>

#include "plait/engine/plait.h"
#include "strata/check.h"

namespace plait {

namespace {

// Absent heads and an empty list are different inputs: absent heads give no clock at all, while an
// empty list still goes through clock_at and yields a clock.
std::optional<Clock> clock_of(const Plait& doc, const std::optional<std::vector<ChangeHash>>& heads) {
  if (!heads) return std::nullopt;
  return doc.clock_at(*heads);
}

}  // namespace

strata::expected<OpId, PlaitError> Plait::exid_to_opid(const ExId& id) const {
  return reader().exid_to_opid(id);
}

strata::expected<ObjMeta, PlaitError> Plait::exid_to_obj(const ExId& id) const {
  return reader().exid_to_obj(id);
}

// Turns heads into the clock that the clock-taking readers expect; diff and clock_of both go
// through here, so heads are interpreted in one place.
Clock Plait::clock_at(std::span<const ChangeHash> heads) const {
  return change_graph_.clock_for_heads(heads);
}

strata::expected<std::optional<std::pair<Value, ExId>>, PlaitError> Plait::get_for(
    const ExId& obj, const Prop& prop, const Clock* clock) const {
  return reader().get_for(obj, prop, clock);
}

// Readers that return an iterator take the clock by value and move it on, because an iterator can
// outlive the call. Those that return a finished result, such as text_for, only borrow a pointer,
// and null there stands for no clock.
iter::Keys Plait::keys_for(const ExId& obj, std::optional<Clock> clock) const {
  return reader().keys_for(obj, std::move(clock));
}

iter::Values Plait::values_for(const ExId& obj, std::optional<Clock> clock) const {
  return reader().values_for(obj, std::move(clock));
}

iter::MapRange Plait::map_range_for(const ExId& obj, std::optional<Clock> clock) const {
  return reader().map_range_for(obj, std::move(clock));
}

iter::ListRange Plait::list_range_for(const ExId& obj, std::optional<Clock> clock) const {
  return reader().list_range_for(obj, std::move(clock));
}

std::uint64_t Plait::length_for(const ExId& obj, const Clock* clock) const {
  return reader().length_for(obj, clock);
}

strata::expected<std::string, PlaitError> Plait::text_for(const ExId& obj, const Clock* clock) const {
  return reader().text_for(obj, clock);
}

strata::expected<std::vector<marks::Mark>, PlaitError> Plait::marks_for(const ExId& obj,
                                                                        const Clock* clock) const {
  return reader().marks_for(obj, clock);
}

strata::expected<std::vector<iter::Span>, PlaitError> Plait::spans_for(const ExId& obj,
                                                                       const Clock* clock) const {
  return reader().spans_for(obj, clock);
}

iter::DocIter Plait::iter_for(const ExId& obj, std::optional<Clock> clock) const {
  return reader().iter_for(obj, std::move(clock));
}

strata::expected<iter::Parents, PlaitError> Plait::parents_for(const ExId& obj,
                                                               std::optional<Clock> clock) const {
  return reader().parents_for(obj, std::move(clock));
}

hydrate::Value Plait::hydrate(const std::optional<std::vector<ChangeHash>>& heads) const {
  const auto clock = clock_of(*this, heads);
  // The pointer aims into the local clock, so it is good only until this call returns; null is
  // passed when no heads were given.
  return reader().hydrate(clock ? &*clock : nullptr);
}

strata::expected<hydrate::Value, PlaitError> Plait::hydrate_obj(
    const ExId& obj, const std::optional<std::vector<ChangeHash>>& heads) const {
  const auto clock = clock_of(*this, heads);
  return reader().hydrate_obj(obj, clock ? &*clock : nullptr);
}

strata::expected<cursor::Cursor, PlaitError> Plait::get_cursor_for(const ExId& obj,
                                                                   const cursor::CursorPosition& at,
                                                                   const Clock* clock,
                                                                   cursor::MoveCursor move) const {
  return reader().get_cursor_for(obj, at, clock, move);
}

strata::expected<std::uint64_t, PlaitError> Plait::get_cursor_position_for(
    const ExId& obj, const cursor::Cursor& c, const Clock* clock) const {
  return reader().get_cursor_position_for(obj, c, clock);
}

// Both ends are given as heads and turned into clocks, so the current state has to be named by its
// own heads. Swapping the arguments swaps the direction of the comparison.
std::vector<patches::Patch> Plait::diff(std::span<const ChangeHash> before,
                                        std::span<const ChangeHash> after) const {
  return reader().diff(clock_at(before), clock_at(after));
}

std::vector<patches::Patch> Plait::make_patches(
    patches::PatchLog& log, const std::optional<std::vector<ChangeHash>>& heads) const {
  // Without heads the log works from the change graph itself; with heads it gets a clock instead,
  // so the two calls pick different overloads.
  if (!heads) return log.make_patches(op_set_, change_graph_);
  const auto clock = clock_of(*this, heads);
  // Dereferencing is fine here because heads is known to be set, and clock_of returns a value
  // whenever it is.
  return log.make_patches(op_set_, &*clock);
}

// Writes its result to standard output and returns nothing, so a caller cannot act on what
// differs.
void Plait::diff_opset(const Plait& other) const {
  reader().diff_opset(other.op_set_, std::cout);
}

std::vector<change::Change> Plait::get_changes(std::span<const ChangeHash> heads) const {
  // The newest large change goes out as recorded, not rebuilt from the op set: sending or
  // storing the changes after a pass costs what they weigh, not the history's length.
  auto changes = changes_for_hashes(change_graph_.hashes_since(heads));
  // The hashes were just read from this document's own graph, so a failure to rebuild them means
  // broken internal state and not bad input; that is why it is a check and not a returned error.
  STRATA_CHECK(changes.has_value(), "the document's own changes do not rebuild");
  return std::move(*changes);
}

std::vector<op_set2::ChangeMetadata> Plait::get_changes_meta(std::span<const ChangeHash> heads) const {
  return op_set2::changes_metadata_after(op_set_, change_graph_, heads);
}

std::optional<op_set2::ChangeMetadata> Plait::get_change_meta_by_hash(const ChangeHash& hash) const {
  return op_set2::change_metadata_by_hash(op_set_, change_graph_, hash);
}

// Answers only for this document's own actor, and is empty when the actor is not cached or has
// made no change yet.
std::optional<change::Change> Plait::get_last_local_change() const {
  if (!actor_cached()) return std::nullopt;
  // The cached test above must come first: std::get throws when actor_ holds its other form.
  const std::size_t me = std::get<std::size_t>(actor_);
  const std::uint64_t seq = change_graph_.seq_count(me);
  if (seq == 0) return std::nullopt;
  // The count doubles as the latest sequence number, since numbering starts at 1 without gaps:
  // after three changes, seq is 3 and the third is looked up.
  auto hash = change_graph_.hash_for_actor_seq(me, seq);
  if (!hash) return std::nullopt;
  return get_change_by_hash(*hash);
}

}  // namespace plait
