#pragma once
// AutoCommit: the document object the document interface holds. It opens a transaction at
// the first write and commits it (without message or time) before any operation that needs a
// settled history: saves, loads, merges, forks, history queries. It keeps the save point for
// incremental saves, the diff cursor, and an optional isolated view at fixed heads, under
// which every transaction opens and which each commit moves to the new change.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "plait/engine/cursor.h"
#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/patches/patch.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/plait.h"
#include "plait/engine/sync_wrapper.h"
#include "plait/engine/transaction/transaction_inner.h"

namespace plait {

using Heads = std::optional<std::vector<ChangeHash>>;

class AutoCommit {
 public:
  AutoCommit() : AutoCommit(Plait()) {}
  static AutoCommit new_with_encoding(TextEncoding encoding) { return AutoCommit(Plait(encoding)); }
  static strata::expected<AutoCommit, PlaitError> load(std::span<const std::uint8_t> bytes);
  static strata::expected<AutoCommit, PlaitError> load_unverified_heads(std::span<const std::uint8_t> bytes);
  static strata::expected<AutoCommit, PlaitError> load_with(std::span<const std::uint8_t> bytes,
                                                            OnPartialLoad on_partial_load, VerificationMode mode);
  static strata::expected<AutoCommit, PlaitError> load_with_options(std::span<const std::uint8_t> bytes,
                                                                    LoadOptions options);
  AutoCommit with_actor(ActorId actor) && {
    set_actor(std::move(actor));
    return std::move(*this);
  }

  // ---- Transactions ----
  // The open transaction, opening one (at the isolation heads when isolated) when none is.
  transaction::TransactionInner& ensure_transaction_open();
  // The open transaction's own patch log, which the transaction's writes record into; its
  // events reach patch_log() when the transaction commits or closes. None without one open.
  patches::PatchLog* transaction_patch_log() { return transaction_ ? &transaction_->first : nullptr; }
  // Commits an open transaction without message or time.
  void ensure_transaction_closed();
  std::optional<ChangeHash> commit() { return commit_with({}); }
  // None when the transaction held no op.
  std::optional<ChangeHash> commit_with(CommitOptions options);
  // A change without ops at the document's heads; the isolation heads do not move.
  ChangeHash empty_change(CommitOptions options);
  // The number of ops undone; 0 without an open transaction.
  std::size_t rollback();
  std::size_t pending_ops() const { return transaction_ ? transaction_->second.pending_ops() : 0; }

  // ---- Writes ----
  // Each opens the transaction when none is open and leaves it open; failures pass the
  // engine's errors through. A key addresses a map, an index a list or text (text units).
  strata::expected<void, PlaitError> put(const ExId& obj, const Prop& prop, ScalarValue value);
  // Map keys and list indexes only; the new object's id.
  strata::expected<ExId, PlaitError> put_object(const ExId& obj, const Prop& prop, ObjType type);
  // A key of a text is InvalidOp; an index of a text deletes one text unit's element.
  strata::expected<void, PlaitError> delete_(const ExId& obj, const Prop& prop);
  strata::expected<void, PlaitError> increment(const ExId& obj, const Prop& prop, std::int64_t by);
  strata::expected<void, PlaitError> insert(const ExId& obj, std::size_t index, ScalarValue value);
  strata::expected<ExId, PlaitError> insert_object(const ExId& obj, std::size_t index, ObjType type);
  // Counts elements, also in a text; del < 0 deletes before index.
  strata::expected<void, PlaitError> splice(const ExId& obj, std::size_t index, std::ptrdiff_t del,
                                            std::vector<ScalarValue> values);
  // Counts text units.
  strata::expected<void, PlaitError> splice_text(const ExId& obj, std::size_t index, std::ptrdiff_t del,
                                                 std::string_view text);
  // Makes the text hold new_text, writing only the differences between grapheme clusters.
  // Bytes that are not UTF-8 are refused before any op.
  strata::expected<void, PlaitError> update_text(const ExId& obj, std::string_view new_text);
  strata::expected<ExId, PlaitError> split_block(const ExId& obj, std::size_t index);
  strata::expected<void, PlaitError> join_block(const ExId& obj, std::size_t index);
  strata::expected<void, PlaitError> mark(const ExId& obj, const marks::Mark& mark, transaction::ExpandMark expand);
  // The open transaction with its log, opening one when none is: for writes built on the
  // transaction's own operations.
  std::pair<transaction::TransactionInner&, patches::PatchLog&> transaction_for_write();

  // ---- Saving and loading ----
  std::vector<std::uint8_t> save() { return save_with_options(true, true); }
  std::vector<std::uint8_t> save_nocompress() { return save_with_options(false, true); }
  // Drops actors without changes first.
  std::vector<std::uint8_t> save_with_options(bool deflate, bool keep_queued);
  strata::expected<std::vector<std::uint8_t>, PlaitError> save_and_verify();
  // The changes since the last save that produced bytes; moves the save point when not empty.
  std::vector<std::uint8_t> save_incremental();
  std::vector<std::uint8_t> save_after(std::span<const ChangeHash> heads);
  strata::expected<std::size_t, PlaitError> load_incremental(std::span<const std::uint8_t> bytes);

  // ---- Fork and merge ----
  strata::expected<std::vector<ChangeHash>, PlaitError> merge(AutoCommit& other);
  std::vector<change::Change> get_changes_added(AutoCommit& other);
  AutoCommit fork();
  strata::expected<AutoCommit, PlaitError> fork_at(std::span<const ChangeHash> heads);
  // fork_at by replaying the kept changes (Plait::fork_at_replaying).
  strata::expected<AutoCommit, PlaitError> fork_at_replaying(std::span<const ChangeHash> heads);
  strata::expected<ExId, PlaitError> import_obj(std::string_view text) const { return doc_.import_obj(text); }
  strata::expected<std::pair<ExId, ObjType>, PlaitError> import(std::string_view text) const {
    return doc_.import(text);
  }

  // ---- History ----
  // The isolation heads when isolated, else the document's.
  std::vector<ChangeHash> get_heads();
  // The heads new ops depend on, without closing the transaction.
  std::vector<ChangeHash> base_heads() const { return isolation_ ? *isolation_ : doc_.get_heads(); }
  // Changes the heads do not reach, rebuilt.
  std::vector<change::Change> get_changes(std::span<const ChangeHash> heads);
  bool has_our_changes(std::span<const ChangeHash> shared_heads);
  // Whether the heads equal those the peer's state shares with us.
  bool has_our_changes(const sync::State& state) { return has_our_changes(state.shared_heads); }
  std::optional<ChangeHash> hash_for_opid(const ExId& id) const { return doc_.hash_for_opid(id); }
  // The metadata of the changes the heads do not reach, in the same order as get_changes.
  std::vector<op_set2::ChangeMetadata> get_changes_meta(std::span<const ChangeHash> heads);
  std::optional<op_set2::ChangeMetadata> get_change_meta_by_hash(const ChangeHash& hash);
  std::optional<change::Change> get_change_by_hash(const ChangeHash& hash);
  // Dependencies of queued changes and heads the graph lacks, ascending.
  std::vector<ChangeHash> get_missing_deps(std::span<const ChangeHash> heads);
  // The latest change under the document's own actor.
  std::optional<change::Change> get_last_local_change();
  const ActorId& get_actor() const { return doc_.get_actor(); }
  void set_actor(ActorId actor);
  const Plait& document();

  // ---- Views ----
  // Fails with InvalidHash, the view unchanged, when a head is not in the history: the view
  // would read as if that change and its history were absent, and a change made there would
  // silently lose it as a dependency.
  strata::expected<void, PlaitError> isolate(std::span<const ChangeHash> heads);
  void integrate();
  bool isolated() const { return isolation_.has_value(); }
  // What readers see: the heads' clock; without heads, none (the current state with the open
  // transaction) or, isolated, the isolation view.
  std::optional<Clock> get_scope(const std::optional<std::vector<ChangeHash>>& heads = std::nullopt) const;
  // The patches that turn the document as of before into the document as of after.
  std::vector<patches::Patch> diff(std::span<const ChangeHash> before, std::span<const ChangeHash> after);
  // The patches since the diff cursor, which then moves to the heads.
  std::vector<patches::Patch> diff_incremental();
  std::vector<patches::Patch> make_patches(patches::PatchLog& log) const { return doc_.make_patches(log); }
  const std::vector<ChangeHash>& diff_cursor() const { return diff_cursor_; }
  // Moves the diff cursor to the heads, empties the patch log and makes it record (not on an
  // empty document).
  void update_diff_cursor();
  // What arrived, committed or was moved to since the diff cursor; records only from the first
  // update_diff_cursor on.
  const patches::PatchLog& patch_log() const { return patch_log_; }
  // Empties the diff cursor; the patch log is replaced by an inactive one.
  void reset_diff_cursor();

  // ---- Sync ----
  // Runs the sync protocol on this document; no transaction opens while it lives.
  SyncWrapper sync();

  // ---- Readers ----
  // Each reads as of the heads when given, else as get_scope() sees the document (the open
  // transaction's ops included); none of them closes the transaction.
  strata::expected<std::optional<std::pair<Value, ExId>>, PlaitError> get(const ExId& obj, const Prop& prop,
                                                                         const Heads& heads = std::nullopt) const;
  strata::expected<std::vector<std::pair<Value, ExId>>, PlaitError> get_all(const ExId& obj, const Prop& prop,
                                                                           const Heads& heads = std::nullopt) const;
  iter::Keys keys(const ExId& obj, const Heads& heads = std::nullopt) const;
  iter::Values values(const ExId& obj, const Heads& heads = std::nullopt) const;
  iter::MapRange map_range(const ExId& obj, const Heads& heads = std::nullopt) const;
  iter::ListRange list_range(const ExId& obj, const Heads& heads = std::nullopt) const;
  std::uint64_t length(const ExId& obj, const Heads& heads = std::nullopt) const;
  strata::expected<std::string, PlaitError> text(const ExId& obj, const Heads& heads = std::nullopt) const;
  strata::expected<std::vector<marks::Mark>, PlaitError> marks(const ExId& obj,
                                                               const Heads& heads = std::nullopt) const;
  strata::expected<std::vector<iter::Span>, PlaitError> spans(const ExId& obj,
                                                              const Heads& heads = std::nullopt) const;
  strata::expected<iter::Parents, PlaitError> parents(const ExId& obj, const Heads& heads = std::nullopt) const;
  // The marks in force at text unit index, unmarks left out.
  strata::expected<patches::MarkSet, PlaitError> get_marks(const ExId& obj, std::size_t index,
                                                           const Heads& heads = std::nullopt) const;
  // The walk of the whole document from the root.
  iter::DocIter iter() const;
  iter::DocIter iter_obj(const ExId& obj, const Heads& heads = std::nullopt) const;
  hydrate::Value hydrate(const Heads& heads = std::nullopt) const;
  strata::expected<cursor::Cursor, PlaitError> get_cursor(const ExId& obj, const cursor::CursorPosition& at,
                                                          const Heads& heads = std::nullopt,
                                                          cursor::MoveCursor move = cursor::MoveCursor::After) const;
  strata::expected<std::uint64_t, PlaitError> get_cursor_position(const ExId& obj, const cursor::Cursor& c,
                                                                  const Heads& heads = std::nullopt) const;

  // Prints the columns in which the two op sets differ.
  void diff_opset(const AutoCommit& other) const { doc_.diff_opset(other.doc_); }
  void dump();

 private:
  friend class SyncWrapper;
  explicit AutoCommit(Plait doc) : doc_(std::move(doc)) {}
  std::optional<ChangeHash> close_with(CommitOptions options);
  // The log for what arrives: a throwaway one while isolated.
  patches::PatchLog& arrival_log(patches::PatchLog& throwaway) { return isolation_ ? throwaway : patch_log_; }
  // Logs the move of the view from where it is to the target heads.
  void log_move_to(const std::vector<ChangeHash>& target);
  // Renumbers the patch log by the document's actor table, which arrivals while isolated
  // change without it.
  void keep_log_in_line();

  Plait doc_;
  patches::PatchLog patch_log_ = patches::PatchLog::inactive();
  std::vector<ChangeHash> diff_cursor_;
  // The patch log holds the way from the diff cursor to the view, and only forward steps.
  bool log_follows_cursor_ = false;
  std::vector<ChangeHash> save_cursor_;
  std::optional<std::pair<patches::PatchLog, transaction::TransactionInner>> transaction_;
  std::optional<std::vector<ChangeHash>> isolation_;
  // The last diff computed: the patches between two fixed sets of heads never change.
  struct DiffCache {
    std::vector<ChangeHash> before, after;
    std::vector<patches::Patch> patches;
  };
  std::optional<DiffCache> diff_cache_;
};

}  // namespace plait
