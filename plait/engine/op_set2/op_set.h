#pragma once
// OpSet: every op of one document as rows of the op columns, with the derived index columns,
// the object index (object id -> type and parent), the actor table and the text encoding.
// Every read and write of a document goes through it.
//
// The actor table keeps actors in the order they arrived, so a new writer costs the table, not
// the rows. What is stored or compared numbers actors in byte order instead: the rank table
// gives each index its place in that order, and id_order() compares ids by it.
//
// Reads without a clock use the index columns and never scan an object; reads at a clock scan
// the object's rows. Readers return empty answers for objects that do not exist. Positions
// and ids handed in by the engine itself are trusted: a position beyond the rows, an actor
// beyond the table or index columns of the wrong length are broken invariants.

#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/clock.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/actor_list.h"
#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/action_value_iter.h"
#include "plait/engine/op_set2/ctr_walker.h"
#include "plait/engine/op_set2/mark_info_iter.h"
#include "plait/engine/op_set2/obj_id_iter.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_set2/op_id_iter.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set2/succ_insert.h"
#include "plait/engine/op_set2/succ_walker.h"
#include "plait/engine/op_set2/tx_run.h"
#include "plait/engine/prop.h"
#include "plait/engine/text_encoding.h"
#include "strata/expected.h"

namespace plait::iter {
class Keys;
class Values;
class MapRange;
class ListRange;
class DocIter;
class TopOpIter;
struct TextRun;
struct Block;
}  // namespace plait::iter

namespace plait::op_set2 {

class IndexBuilder;
struct OpColumnEntry;

// Why the rows of a loaded document do not build an op set.
struct LoadIndexError {
  enum class Kind { ReadOp, InvalidOp, OutOfOrder };
  Kind kind = Kind::ReadOp;
  std::string text;  // the row error's or the invalid op's message
  std::string message() const { return text; }
};

struct ObjIdHash {
  std::size_t operator()(const ObjId& o) const { return OpIdHash{}(o.id); }
};

// Rows [start, end).
struct RowRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool empty() const { return start >= end; }
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The ops that hold a key or element.
struct FoundOps {
  std::vector<Op> ops;      // visible ops in op-id order; the last one wins
  std::uint64_t index = 0;  // where the element begins, in the query's units; 0 for a map key
  std::uint64_t end_pos = 0;  // the row just past the key's or element's rows
  RowRange range;           // every row of the key or element, visible or not
};

// The visible elements a walk found for deleting them, read from the columns a delete needs
// (never the values): per element the one its winner names, its width and its visible ops,
// which are ops[ops_begin, ops_end).
struct VisibleElements {
  struct Element {
    ElemId elem;
    std::uint64_t width = 0;
    bool map_key = false;  // the winner updates a map key: the object is no sequence
    std::uint32_t ops_begin = 0;
    std::uint32_t ops_end = 0;
  };
  struct VisibleOp {
    std::uint64_t pos = 0;
    OpId id;
    std::uint64_t succ_count = 0;      // successor entries of the row (increments only)
    std::uint64_t entries_before = 0;  // successor entries of every row before it
  };
  // A stretch of elements that each are one row, inserted and never overwritten, on rows
  // row.. with ids counting on from first: the commonest deletion, kept as one entry. It comes
  // after elems[0, elems_before) and before the elements that follow.
  struct Run {
    std::uint64_t row = 0;
    OpId first;
    std::uint64_t count = 0;
    std::uint64_t width = 0;           // of all its elements
    std::uint64_t entries_before = 0;  // successor entries of every row before it
    std::size_t elems_before = 0;
  };
  std::vector<Element> elems;
  std::vector<VisibleOp> ops;
  std::vector<Run> runs;
  std::size_t size() const {
    std::size_t n = elems.size();
    for (const Run& r : runs) n += r.count;
    return n;
  }
};

// Where a visible element begins.
struct ElementAt {
  std::uint64_t row = 0;    // the element's first row
  std::uint64_t index = 0;  // where the element begins, in the query's units
  RowRange obj_rows;        // every row of its object
};

struct FoundElement {
  Op op;
  std::uint64_t index = 0;  // visible units before the element
  bool visible = false;
};

struct Parent {
  Prop prop;
  ObjId obj;
  bool visible = false;
  ObjType typ = ObjType::Map;
};

// Where a new sequence element goes.
struct InsertPos {
  std::uint64_t pos = 0;    // the row before which the new op goes
  ElemId key;               // the element it follows (the head at the start)
  std::uint64_t index = 0;  // the visible index there
  MarkMap marks{IdOrder::by_index()};  // marks in force there
};

// An index beyond the visible length: "index {} is out of bounds".
struct InvalidIndex {
  std::uint64_t index = 0;
  std::string message() const { return "index " + std::to_string(index) + " is out of bounds"; }
};

// A place a run of typing passed: right behind element key, at row pos and visible index.
struct CaretStep {
  std::uint64_t pos = 0;
  ElemId key;
  std::uint64_t index = 0;
};

// Where the last sequence insert left off: a later insert at that index of that object (read
// now, in the same units) goes right behind the inserted run, with the key of its last
// element, and no marks are in force there. Valid only until the op set changes in any other
// way; a writer that knows how its change moved it sets it again.
struct Caret {
  ObjId obj;
  bool text_units = false;
  CaretStep at;  // at.index is the caret's index
  // The places the same run of typing passed before `at`, oldest first, each behind one of
  // its elements (the first behind the element it began after): taking back the last typed
  // elements goes back to one of them.
  std::vector<CaretStep> behind;
  // The successor entries of every row before at.pos, once read: typed rows have none, so
  // typing on and taking typed elements back keep it.
  std::optional<std::uint64_t> entries_before;
};

class OpSet {
 public:
  explicit OpSet(TextEncoding enc = TextEncoding::UnicodeCodePoint) : text_encoding_(enc) {}

  // ---- State ----
  std::uint64_t len() const { return cols_.len(); }
  TextEncoding text_encoding() const { return text_encoding_; }
  // Index -> actor, in the order they arrived.
  const std::vector<ActorId>& actors() const { return actors_.get(); }
  // Index -> place of the actor among the table's actors in byte order.
  const std::vector<std::uint32_t>& actor_ranks() const { return rank_; }
  // Place in byte order -> index.
  const std::vector<std::uint32_t>& actors_by_rank() const { return by_rank_; }
  // Whether every index is its own rank (then stored forms need no renumbering).
  bool actors_in_byte_order() const;
  // Ids in byte order of their actors; valid while the op set lives, across new actors.
  IdOrder id_order() const { return IdOrder(&rank_); }
  // The actor's index; none when the table lacks it.
  std::optional<std::size_t> find_actor(const ActorId& actor) const;
  // The table's storage, shared: while the op set still holds the same storage, a sharer's
  // table up to the length it saw is a prefix of the op set's (only appends write in place).
  std::shared_ptr<const std::vector<ActorId>> shared_actors() const { return actors_.share(); }
  const Columns& cols() const { return cols_; }
  const std::unordered_map<ObjId, ObjInfo, ObjIdHash>& obj_info() const { return obj_info_; }
  // Replaces the op columns wholesale (a loaded document); indexes follow by set_indexes.
  void set_columns(Columns cols) {
    drop_caret();
    cols_ = std::move(cols);
  }
  void set_actors(std::vector<ActorId> actors);
  // The caret of the last insert, if nothing else has been written since; none otherwise.
  // Every write, an insert included, drops it.
  const Caret* caret() const { return caret_valid_ ? &caret_ : nullptr; }
  // The caret's storage, which a writer fills right after its insert and then keeps: it is
  // written over in place, so that typing on allocates nothing. A dropped caret's fields
  // stay readable here until they are written.
  Caret& caret_storage() { return caret_; }
  void keep_caret() { caret_valid_ = true; }
  void drop_caret() { caret_valid_ = false; }

  // "OpSet", the op count, the actor table, then the column table; actors in byte order and
  // named by rank, as a saved document has them.
  void dump(std::ostream& out) const;

  // ---- Loading ----
  // The op columns of a stored document, with its actor table; indexes follow from
  // build_indexes.
  static strata::expected<OpSet, strata::PackError> from_doc(std::span<const OpColumnEntry> dir,
                                                           strata::Bytes data,
                                                           std::vector<ActorId> actors,
                                                           TextEncoding enc);
  // Walks every row in order, reading fallibly, and installs the index columns and the
  // object index. A row that does not read, an increment of something other than an integer,
  // and rows out of the op set's order (objects by id, map keys by bytes, a sequence update
  // away from its element, map and sequence keys mixed in one object) are errors.
  std::optional<LoadIndexError> build_indexes();

  // ---- Writes ----
  // Inserts the records (deletes skipped) at row pos; registers the objects they create.
  // Returns the rows added.
  template <class Record>
  std::uint64_t insert(std::uint64_t pos, std::span<const Record> ops);
  // Inserts the elements of a splice's run at its row, or at another row (an edit placed in
  // the rows as they were before the edits that precede it).
  std::uint64_t insert_run(const TxRun& run) { return insert_run(run, run.pos); }
  std::uint64_t insert_run(const TxRun& run, std::uint64_t pos);
  // Inserts runs of records at several rows (ascending, each a row as the rows are now) in one
  // pass over every column instead of one splice per run; registers the objects they create.
  // Returns the rows added.
  template <class Record>
  std::uint64_t insert_runs(std::span<const std::pair<std::uint64_t, std::span<const Record>>> runs);
  // The updates in row order (rows may repeat); each row gains its successor entry. An
  // update of several rows takes them in one splice per column and slab.
  void add_succ(std::span<const SuccInsert> updates);
  // Re-decides the winner of the key group in rows [start, end).
  void update_top(std::uint64_t start, std::uint64_t end);
  // Flags the row as its group's winner, or not; the width goes with the flag.
  void set_top(std::uint64_t pos, bool top = true);
  // The inverse of insert for one op: the row of id goes from every column and index column
  // (with its value bytes), a make op's object leaves the object index, and the winner of the
  // row's key group is decided again. Undo newest first: the row must exist without
  // successors, and an element's first row can only go once the element holds no other row.
  void remove_op(const OpId& id);
  // The inverse of add_succ for one entry: succ leaves the successors of pred's row, whose
  // count, increment entries, visibility and width follow, and the winner of its key group is
  // decided again. Both must exist.
  void remove_succ(const OpId& pred, const OpId& succ);
  // remove_succ for each (pred, succ) entry, then remove_op for each row and for each id of
  // the runs (first id, count: ids counting on from first), as one rollback: every id is
  // found in one pass over the id columns, and the rows go from the last back, so that no
  // removal moves a row still to go. The preconditions hold over the whole set.
  void remove_ops(std::span<const OpId> rows, std::span<const std::pair<OpId, OpId>> succs,
                  std::span<const std::pair<OpId, std::uint64_t>> runs = {});
  // Takes out every op the clock does not cover, and every successor entry naming one, so
  // that the ops those entries hid show again: the op set as the covered ops alone make it.
  // None of the ops taken out has a counter below `from`, and each one's successors are ops
  // taken out too (the clock covers whole changes, with their ancestors).
  void remove_uncovered(const Clock& keep, std::uint32_t from);
  // Adds an actor (not in the table) behind the others; returns its index. Costs the table,
  // never the rows.
  std::size_t add_actor(ActorId actor);
  // Adds actors (ascending, none in the table) behind the others, in that order.
  void insert_actors(std::span<const ActorId> added);
  // Removes an actor no row names; lowers every actor index above idx (the rows too, unless
  // it is the last one).
  void remove_actor(std::size_t idx);
  IndexBuilder index_builder() const;
  void set_indexes(IndexBuilder&& builder);

  // ---- Object queries ----
  std::optional<ObjType> object_type(const ObjId& obj) const;
  std::optional<ObjId> object_parent(const ObjId& obj) const;
  RowRange scope_to_obj(const ObjId& obj) const;
  // The row of the op with the id: a search of the counter column, which skips only the
  // slabs whose counter bounds exclude it (once two writers' ops interleave, few do). For
  // many ids, find_op_ids.
  std::optional<std::uint64_t> find_op_id(const OpId& id) const;
  // The rows of the ops with the ids, in their order (none where no row has one), found in
  // one pass over the id columns that skips the slabs holding none of their counters: at
  // most one read of the columns however many ids, and about one search's cost for a few.
  std::vector<std::optional<std::uint64_t>> find_op_ids(std::span<const OpId> ids) const;
  // The id with its actor's bytes; its hint is the actor's rank, as a table in byte order has it.
  ExId id_to_exid(const OpId& id) const;
  // The index of an ExId's actor (its hint tried first); none when the table lacks it.
  std::optional<std::size_t> exid_actor(const ExId& id) const;
  // "_head", the key itself, or counter@actorhex.
  std::string key_to_string(const KeyRef& key) const;

  // ---- Object readers ----
  // Every object with rows, once, in row order (the root first when it has rows), read run by
  // run from the object columns; columns that disagree end the list early.
  std::vector<std::pair<ObjId, RowRange>> iter_objs() const;
  // The increments applied to the row's op: (covered by before, covered by after); a missing
  // after clock covers every increment, a missing before clock none.
  std::pair<std::int64_t, std::int64_t> succ_iter_at(std::uint64_t row, const Clock* before,
                                                     const Clock* after) const;
  const ActorId& get_actor(std::size_t idx) const;
  // The element the last op names: its own id when it inserts, its key element otherwise;
  // none for no ops or a map key.
  static std::optional<ElemId> last_elem_id(const std::vector<Op>& ops);
  // Walkers over one object at a clock (now, without one); empty for an object without rows.
  // Each borrows the op set, which must not change while it lives.
  iter::TopOpIter top_ops(const ObjId& obj, std::optional<Clock> clock) const;
  iter::Keys keys(const ObjId& obj, std::optional<Clock> clock) const;
  iter::Values values(const ObjId& obj, std::optional<Clock> clock) const;
  iter::MapRange map_range_for(const ObjId& obj, std::optional<Clock> clock) const;
  // Indexes in text units for a text object.
  iter::ListRange list_range(const ObjId& obj, std::optional<Clock> clock) const;
  // The object and everything below it; empty when the op set does not know obj.
  iter::DocIter iter_for(const ObjId& obj, std::optional<Clock> clock) const;
  // The runs and blocks of a text object (iter/spans.h).
  std::vector<std::variant<iter::TextRun, iter::Block>> spans(const ObjId& obj,
                                                              const Clock* clock = nullptr) const;

  // ---- Rows ----
  Op read_op(std::uint64_t pos) const;
  std::vector<Op> read_ops(RowRange range) const;
  // The ids of the rows of a range, and the objects of every row, from their columns alone.
  OpIdIter op_id_iter(RowRange range) const { return OpIdIter(cols_, range.start, range.end); }
  ObjIdIter obj_id_iter() const { return ObjIdIter(cols_, 0, len()); }
  // The actions and values, or the mark fields, of the rows of a range.
  ActionValueIter action_value_iter(RowRange range) const {
    return ActionValueIter(cols_, range.start, range.end);
  }
  MarkInfoIter mark_info_iter(RowRange range) const {
    return MarkInfoIter(cols_, range.start, range.end);
  }
  // For an op counter range [start, end): the rows of the ops it created, and the rows whose
  // successors it holds, each ascending.
  CtrWalker ctr_walker(std::uint32_t start, std::uint32_t end) const { return CtrWalker(cols_, start, end); }
  SuccWalker succ_walker(std::uint32_t start, std::uint32_t end) const { return SuccWalker(cols_, start, end); }

  // ---- Queries ----
  std::uint64_t length(const ObjId& obj, const Clock* clock = nullptr) const;
  std::string text(const ObjId& obj, const Clock* clock = nullptr) const;
  FoundOps seek_ops_by_map_key(const ObjId& obj, std::string_view key,
                               const Clock* clock = nullptr) const;
  FoundOps seek_ops_by_index(const ObjId& obj, std::uint64_t index, bool text_units,
                             const Clock* clock = nullptr) const;
  // Whether no element of obj is wider than one unit now: every character typed or pasted is
  // an element of its own, only a string put whole may be wider. One pass over runs of widths.
  bool elements_at_most_one_unit(const ObjId& obj) const;
  // The element holding unit `index` now, without reading its ops; none past the end.
  std::optional<ElementAt> seek_element(const ObjId& obj, std::uint64_t index, bool text_units) const;
  // The visible elements from row `from` on (an element's first row, or the object's end) in
  // order, until their widths reach `units` or the object ends: each with all its visible ops
  // (marks left out in a text), the winner last; elements of width 0 are passed. Reads
  // the rows now, without a clock; hidden rows between are jumped over by the visible column,
  // and stretches of one-row elements that were typed or pasted together are taken a run of
  // each column at a time (as VisibleElements::Run). obj_rows are the object's rows. Written
  // over out, whose lists keep their room (a caller deleting again and again reuses them).
  void visible_elements_from(RowRange obj_rows, std::uint64_t from, std::uint64_t units, bool text_units,
                             VisibleElements& out) const;
  std::optional<FoundElement> seek_list_opid(const ObjId& obj, const OpId& id, bool text_units,
                                             const Clock* clock = nullptr) const;
  strata::expected<InsertPos, InvalidIndex> seek_insert_pos(const ObjId& obj,
                                                            std::uint64_t index, bool text_units,
                                                            const Clock* clock = nullptr) const;
  std::optional<Parent> parent_object(const ObjId& obj, const Clock* clock = nullptr) const;

 private:
  // Renumbers the object table's actors: renumber gives an actor's new index, or none to drop
  // the objects (and children of objects) it made.
  void renumber_object_actors(const std::function<std::optional<std::uint32_t>(std::uint32_t)>& renumber);
  template <class Record>
  std::uint64_t insert_ops(std::uint64_t pos, std::span<const Record> ops);
  template <class Record>
  void insert_one(std::uint64_t pos, const Record& op);
  // add_succ one update at a time: for updates that name a row more than once, or a lone one.
  void add_succ_each(std::span<const SuccInsert> updates);
  bool is_text(const ObjId& obj) const { return object_type(obj) == ObjType::Text; }
  // The top flag and the width of one row: only a winner has a width, so that an element
  // holding several visible values counts once.
  void set_winner(std::uint64_t pos, bool wins);
  // The text of the object in rows r now, from its winning rows only; nothing when the
  // flags cannot tell.
  std::optional<std::string> text_now(RowRange r) const;
  // The text of the sequence in rows r at the clock, from the columns that decide each row's
  // visibility and its value, without decoding ops.
  std::string text_at(RowRange r, const Clock& clock) const;
  std::uint64_t elem_width(const Op& op, bool text_units) const;
  // The row of element n's winner in the object's rows r, counting elements as values() does
  // (mark rows are none); r.end past the last.
  std::uint64_t element_winner_row(RowRange r, std::uint64_t n) const;
  // The rows of the sequence element that row pos belongs to, within its object's rows.
  RowRange element_rows(RowRange obj_rows, std::uint64_t pos) const;
  // The rows of the key group that row pos belongs to.
  RowRange key_group_rows(std::uint64_t pos) const;
  // remove_op and remove_succ on a row already found.
  void remove_row(std::uint64_t pos);
  // remove_row for every row in [start, end) at once; none of them may have successors.
  void remove_rows(std::uint64_t start, std::uint64_t end);
  void remove_succ_at(std::uint64_t pos, const OpId& succ);
  // The visible ops of rows now, in row order, each counter at its total.
  std::vector<Op> visible_ops(RowRange rows) const;
  // The key groups of an object at a clock: for each element, its rows and visible ops.
  std::vector<FoundOps> key_groups(RowRange obj_range, const Clock* clock) const;
  strata::expected<InsertPos, InvalidIndex> insert_scan(RowRange rows, std::uint64_t start_count,
                                                        std::uint64_t target, bool text_units,
                                                        const Clock* clock,
                                                        MarkMap marks) const;
  std::uint64_t top_rank(std::uint64_t start, std::uint64_t index, std::uint64_t end) const;

  // Rebuilds the rank tables from actors_.
  void rank_actors();

  ActorList actors_;
  std::vector<std::uint32_t> rank_;
  std::vector<std::uint32_t> by_rank_;
  std::unordered_map<ObjId, ObjInfo, ObjIdHash> obj_info_;
  Columns cols_;
  TextEncoding text_encoding_;
  Caret caret_;
  bool caret_valid_ = false;
};

}  // namespace plait::op_set2

#include "plait/engine/op_set2/op_set_insert.h"
