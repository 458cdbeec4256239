#pragma once
// DocReader: every read of a document over its op set, now or at a clock: values under a key
// or index, keys, values, length, text, marks, spans, paths, walks, hydrated values, cursors
// and diffs between two clocks. Objects come in as exported ids; an id whose actor the
// document does not know, or whose counter does not fit 32 bits, is InvalidObjId. Readers that
// give an iterator or a count give an empty one or 0 for an id that does not resolve.
// Borrows the op set, which must not change while the reader or its iterators live.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/cursor.h"
#include "plait/engine/cursor_position.h"
#include "plait/engine/error.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/hydrate/value.h"
#include "plait/engine/iter/doc_iter.h"
#include "plait/engine/iter/keys.h"
#include "plait/engine/iter/list_range.h"
#include "plait/engine/iter/map_range.h"
#include "plait/engine/iter/parents.h"
#include "plait/engine/iter/spans.h"
#include "plait/engine/iter/values.h"
#include "plait/engine/marks.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch.h"
#include "plait/engine/prop.h"
#include "strata/expected.h"

namespace plait {

struct ObjMeta {
  ObjId id;
  ObjType typ = ObjType::Map;
  friend bool operator==(const ObjMeta&, const ObjMeta&) = default;
};

class DocReader {
 public:
  explicit DocReader(const op_set2::OpSet& ops) : ops_(ops) {}

  // ---- Ids ----
  strata::expected<OpId, PlaitError> exid_to_opid(const ExId& id) const;
  // NotAnObject for an op that made no object.
  strata::expected<ObjMeta, PlaitError> exid_to_obj(const ExId& id) const;
  ExId id_to_exid(const OpId& id) const { return ops_.id_to_exid(id); }

  // ---- Objects ----
  // The winning value under a key of a map or an index of a list or text (InvalidOp for any
  // other pairing), with the id of the op holding it; nothing when no value is visible.
  strata::expected<std::optional<std::pair<Value, ExId>>, PlaitError> get_for(
      const ExId& obj, const Prop& prop, const Clock* clock) const;
  // Every visible value there, the winner last.
  strata::expected<std::vector<std::pair<Value, ExId>>, PlaitError> get_all_for(
      const ExId& obj, const Prop& prop, const Clock* clock) const;
  iter::Keys keys_for(const ExId& obj, std::optional<Clock> clock) const;
  iter::Values values_for(const ExId& obj, std::optional<Clock> clock) const;
  iter::MapRange map_range_for(const ExId& obj, std::optional<Clock> clock) const;
  iter::ListRange list_range_for(const ExId& obj, std::optional<Clock> clock) const;
  std::uint64_t length_for(const ExId& obj, const Clock* clock) const;
  strata::expected<std::string, PlaitError> text_for(const ExId& obj, const Clock* clock) const;
  // Each mark name's ranges, names in order, adjacent equal ranges joined; none for a map.
  strata::expected<std::vector<marks::Mark>, PlaitError> marks_for(const ExId& obj,
                                                                   const Clock* clock) const;
  strata::expected<std::vector<iter::Span>, PlaitError> spans_for(const ExId& obj,
                                                                  const Clock* clock) const;
  // The marks in force at the element that covers unit index (a text's units, a list's
  // elements), unmarks left out; past the end, those open after the last op.
  strata::expected<patches::MarkSet, PlaitError> get_marks(const ExId& obj, std::uint64_t index,
                                                           const Clock* clock) const;
  iter::DocIter iter_for(const ExId& obj, std::optional<Clock> clock) const;
  strata::expected<iter::Parents, PlaitError> parents_for(const ExId& obj,
                                                          std::optional<Clock> clock) const;

  // ---- Hydrated values ----
  hydrate::Value hydrate(const Clock* clock) const;
  strata::expected<hydrate::Value, PlaitError> hydrate_obj(const ExId& obj,
                                                           const Clock* clock) const;

  // ---- Cursors ----
  strata::expected<cursor::Cursor, PlaitError> get_cursor_for(const ExId& obj,
                                                              const cursor::CursorPosition& at,
                                                              const Clock* clock,
                                                              cursor::MoveCursor move) const;
  // Where the cursor's element stands; a deleted element resolves after it (After) or to the
  // nearest visible element up its insertion chain (Before).
  strata::expected<std::uint64_t, PlaitError> get_cursor_position_for(const ExId& obj,
                                                                      const cursor::Cursor& c,
                                                                      const Clock* clock) const;

  // ---- Diffs ----
  // The patches that turn the document as of before into the document as of after.
  std::vector<patches::Patch> diff(const Clock& before, const Clock& after) const;
  // The whole document as of the clock (now, without one), as puts, inserts and splices.
  std::vector<patches::Patch> current_state(const Clock* clock) const;

  // ---- Developer aid ----
  // Prints nothing when both op sets lay out the same columns; otherwise, per column whose
  // bytes differ, its id and type and then both byte runs in hex.
  void diff_opset(const op_set2::OpSet& other, std::ostream& out) const;

 private:
  strata::expected<op_set2::FoundOps, PlaitError> found_ops(const ExId& obj, const Prop& prop,
                                                            const Clock* clock) const;

  const op_set2::OpSet& ops_;
};

}  // namespace plait
