#pragma once
// TransactionInner: the state of an open transaction: its actor, seq, first op counter,
// dependencies, optional scope and the ops made so far. Commit turns the ops into one change
// recorded in the document's history; rollback undoes them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/clock.h"
#include "plait/engine/error.h"
#include "plait/engine/doc_reader.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/marks.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set2/tx_delete_run.h"
#include "plait/engine/op_set2/tx_run.h"
#include "plait/engine/op_type.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/plait.h"
#include "plait/engine/prop.h"
#include "plait/engine/transaction/text_script.h"
#include "strata/expected.h"

namespace plait::transaction {

// How a mark's edges take text typed right at them: Before joins text typed at its start,
// After at its end, Both at either, None at neither.
enum class ExpandMark : std::uint8_t { Before, After, Both, None };

// One splice: remove del elements at index (before it when negative), then the values go in at
// index. With text given (the text form), index and del count in text units and the patch
// log gets the text as passed; without, they count elements.
struct SpliceArgs {
  ObjMeta obj;
  std::size_t index = 0;
  std::ptrdiff_t del = 0;
  std::vector<ScalarValue> values;
  std::optional<std::string_view> text;
};

class TransactionInner {
 public:
  explicit TransactionInner(TransactionArgs args);
  // The op list's and the deps' room goes on to the thread's next transaction (see the .cpp).
  ~TransactionInner();
  // An empty list with the room of the thread's last transaction's deps, for the next one's.
  static std::vector<ChangeHash> spare_deps();
  TransactionInner(TransactionInner&&) = default;
  TransactionInner& operator=(TransactionInner&&) = default;
  TransactionInner(const TransactionInner&) = default;
  TransactionInner& operator=(const TransactionInner&) = default;

  std::size_t actor_index() const { return actor_; }
  std::uint64_t seq() const { return seq_; }
  std::uint64_t start_op() const { return start_op_; }
  const std::vector<ChangeHash>& deps() const { return deps_; }
  const std::optional<Clock>& scope() const { return scope_; }
  // Every pending op in counter order, the elements of a pasted run and the deletes of a run
  // spelled out: for inspection, as it copies them.
  std::vector<op_set2::TxOp> operations() const;
  std::size_t pending_ops() const { return operations_.size() + run_ops_; }

  // The id the next op gets. Ids are 32-bit: once the document's ops reach 2^32-1 (which a
  // received change can do) this is an error, never a stop.
  strata::expected<OpId, PlaitError> next_id() const;

  // The last step of every write: an op already in the document's op set (its row unless it
  // is a delete, its object, and the successor entries of its preds) joins the pending ops.
  // Its id must be next_id(), so the counters of a transaction have no gap; rollback relies on
  // pred naming exactly the ops that took its id as successor.
  void add_op(op_set2::TxOp op);

  // ---- Writes ----
  // Every write enters its ops into the document's op set at once (reads see them) and logs
  // them in log when it is active. A failing single-op write changes nothing; a multi-op write
  // keeps what it made before the failure.

  // One op at a map key or sequence index: put, make, delete or increment. None when the write
  // changes nothing (a delete of nothing, a put of the value already there).
  strata::expected<std::optional<OpId>, PlaitError> local_op(Plait& doc, patches::PatchLog& log,
                                                            const ObjMeta& obj, const Prop& prop,
                                                            types::OpType op);
  // A new object at a map key (map objects) or an index (lists).
  strata::expected<ExId, PlaitError> put_object(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                const Prop& prop, ObjType type);
  // Records a finished op in log: nothing when inactive or when the op is silent.
  static void log_op(TextEncoding enc, patches::PatchLog& log, const op_set2::TxOp& op,
                     const patches::SharedMarkSet& marks);
  // The marks an insert lands in, as the patch log reports them: per name the newest open
  // begin, unmarks included; none when no mark is open.
  static patches::SharedMarkSet marks_in_force(const MarkMap& open);

  // One new element at a visible index (text units in a text).
  strata::expected<OpId, PlaitError> do_insert(Plait& doc, patches::PatchLog& log, const ObjMeta& obj,
                                               bool is_text, std::size_t index, types::OpType op);
  strata::expected<void, PlaitError> inner_splice(Plait& doc, patches::PatchLog& log, SpliceArgs args);
  // One element per character (per grapheme cluster in a grapheme document). Text that is not
  // UTF-8 is refused before any op, as a save holding it would not load.
  strata::expected<void, PlaitError> splice_text(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                 std::size_t index, std::ptrdiff_t del, std::string_view text);
  // The splices of a diff's script, in order, each one where the edits before it left the
  // text. A long script over a plain text is placed in one walk along the object's rows; the
  // ops, their ids and the document come out as the splices one by one would make them.
  strata::expected<void, PlaitError> splice_text_script(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                        const TextScript& script);
  // splice_text_script in one walk; false, having changed nothing, where the walk cannot place
  // every edit by itself (a text holding marks or values put on its elements, an edge inside
  // an element) or the ids would not fit.
  bool splice_in_one_pass(Plait& doc, patches::PatchLog& log, const ObjMeta& obj, const TextScript& script);
  // A new object as an element of a list or text; in a text it reads as U+FFFC.
  strata::expected<ExId, PlaitError> insert_object(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                   std::size_t index, ObjType type);

  // ---- Rich text ----
  // A new empty block marker (a map element) at index of a text.
  strata::expected<ExId, PlaitError> split_block(Plait& doc, patches::PatchLog& log, const ExId& text,
                                                 std::size_t index);
  // Deletes whatever element is at index.
  strata::expected<void, PlaitError> join_block(Plait& doc, patches::PatchLog& log, const ExId& text,
                                                std::size_t index);
  // A begin op at mark.start and its end at mark.end; a null value unmarks.
  strata::expected<void, PlaitError> mark(Plait& doc, patches::PatchLog& log, const ExId& text,
                                          const marks::Mark& mark, ExpandMark expand);

  // With ops: builds the change, records it and returns its hash. Without: records nothing,
  // removes the transaction's actor when it has no change, and returns none.
  std::optional<ChangeHash> commit(Plait& doc, std::optional<std::string> message,
                                   std::optional<std::int64_t> time) &&;
  // Always makes the change, with or without ops.
  ChangeHash commit_impl(Plait& doc, std::optional<std::string> message, std::optional<std::int64_t> time) &&;
  // Takes the pending ops out of the op set, newest first, so the op set is again as it was at
  // open; removes the actor when it entered the table for this transaction. Returns the number
  // of ops undone.
  std::size_t rollback(Plait& doc) &&;

 private:
  // Why the storage format cannot hold what the write would store, if it cannot: a string (a
  // Str value, a mark's name) that is not UTF-8, which a column refuses or the save holding it
  // no longer loads with; an unknown value whose type code is not one the format keeps for
  // unknown kinds, which would be written as another kind.
  static std::optional<PlaitError> refused(const plait::ScalarValue& value);
  static std::optional<PlaitError> refused(const types::OpType& op);
  // The object behind an id, with its type; an id naming no object is NotAnObject.
  static strata::expected<ObjMeta, PlaitError> resolve(const Plait& doc, const ExId& obj);
  const Clock* scope_ptr() const { return scope_ ? &*scope_ : nullptr; }
  // Room for n more pending ops (growing geometrically, as pushing one by one would).
  void reserve_ops(std::size_t n) {
    const std::size_t need = operations_.size() + n;
    if (need > operations_.capacity()) operations_.reserve(std::max(need, 2 * operations_.capacity()));
  }
  // Enters one op made by local_op, split_block, join_block or a splice's delete: its row (none
  // for a delete), object, successors.
  void enter(Plait& doc, op_set2::TxOp& op, const std::vector<op_set2::Op>& preds,
             op_set2::RowRange range);
  // Deletes the visible elements of obj from the element `from` on (no scope) until `units`
  // units (text units or elements) are gone or the object ends; every op reports index `at`.
  // Answers the units deleted; an element that is no sequence element fails as an invalid
  // `index`, keeping the deletes before it.
  strata::expected<std::uint64_t, PlaitError> delete_run(Plait& doc, const ObjMeta& obj, bool text_units,
                                                         std::uint64_t at, std::uint64_t index,
                                                         const op_set2::ElementAt& from, std::uint64_t units);

  // Deletes the elements typed last before the caret when they are the `units` units from `at`
  // to the caret (a backspace): the caret knows their keys and rows, so nothing is searched.
  // The caret goes back to where they began. Answers false, changing nothing, when they are
  // not (or their ids would not fit).
  bool delete_behind_caret(Plait& doc, const ObjMeta& obj, op_set2::Caret& caret, std::uint64_t at,
                           std::uint64_t units);

  std::size_t actor_;
  std::uint64_t seq_;
  std::uint64_t start_op_;
  std::vector<ChangeHash> deps_;
  std::optional<Clock> scope_;
  // The pending ops: one each, the runs of characters text splices inserted and the runs of
  // deletes splices made (run_ops_ ops in all, both kinds of runs).
  std::vector<op_set2::TxOp> operations_;
  std::vector<op_set2::TxRun> runs_;
  std::vector<op_set2::TxDeleteRun> deletes_;
  std::size_t run_ops_ = 0;
};

}  // namespace plait::transaction
