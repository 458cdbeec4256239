#pragma once
// Plait: one document. It owns every op (the op set, with the actor table and text encoding),
// the graph of the changes that carried them, the identity local edits are made under and the
// changes that arrived before their dependencies.
//
// One actor numbering serves the whole document: the op set's table, in the order actors
// arrived. A new actor goes behind the others and renumbers nothing; remove_actor renumbers the
// op set, the change graph and the document's own cached index together when the actor is not
// the newest. Outside an open transaction every actor in the table has at least one change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change.h"
#include "plait/engine/change_bytes_cache.h"
#include "plait/engine/change_graph.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/clock.h"
#include "plait/engine/doc_reader.h"
#include "plait/engine/error.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/head_set.h"
#include "plait/engine/obj_type.h"
#include "plait/engine/op_set2/change/change_queue.h"
#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/sync/message.h"
#include "plait/engine/sync_driver_state.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/text_encoding.h"

namespace plait {

namespace transaction {
class Transaction;
}

struct CommitOptions {
  std::optional<std::string> message;
  std::optional<std::int64_t> time;
};

enum class OnPartialLoad : std::uint8_t { Ignore, Error };
enum class VerificationMode : std::uint8_t { Check, DontCheck };
enum class StringMigration : std::uint8_t { NoMigration, ConvertToText };

struct LoadOptions {
  patches::PatchLog* patch_log = nullptr;
  TextEncoding text_encoding = TextEncoding::UnicodeCodePoint;
  OnPartialLoad on_partial_load = OnPartialLoad::Error;
  VerificationMode verification_mode = VerificationMode::Check;
  StringMigration string_migration = StringMigration::NoMigration;
};

// The opening state of a transaction. There is no copy of the op set: a rollback undoes the
// transaction's own writes.
struct TransactionArgs {
  std::size_t actor_index = 0;
  std::uint64_t seq = 0;       // the actor's changes so far plus one
  std::uint64_t start_op = 0;  // max op + 1; may pass 32 bits, then the first write fails
  std::vector<ChangeHash> deps;
  std::optional<Clock> scope;  // opened at given heads: what the transaction sees
};

class Plait {
 public:
  Plait() : Plait(TextEncoding::UnicodeCodePoint) {}
  explicit Plait(TextEncoding encoding);
  static Plait new_with_encoding(TextEncoding encoding) { return Plait(encoding); }
  Plait with_actor(ActorId actor) && {
    set_actor(std::move(actor));
    return std::move(*this);
  }

  // ---- Own actor and actor table ----
  Plait& set_actor(ActorId actor);
  const ActorId& get_actor() const;
  // Puts the document's actor into the table when it is not there yet.
  std::size_t get_actor_index();
  // The actor's index, adding it behind the others when absent.
  std::size_t insert_actor(const ActorId& actor);
  // Adds actors (ascending, none in the table) behind the others.
  void insert_actors(std::span<const ActorId> added);
  void remove_actor(std::size_t index);
  // Drops actors without changes, highest index first.
  void remove_unused_actors(bool check);
  // Traces a report when an actor has no change; stop makes that a broken invariant (the report
  // then also goes to standard error).
  void check_unused_actors(bool stop) const;

  // ---- History ----
  // The caller guarantees the change's actor is in the table and its deps are recorded.
  void add_to_history(const storage::Change& change, std::uint64_t num_ops);
  // The same for a change whose actor is known to be the table's actor at that index.
  void add_to_history(const storage::Change& change, std::uint64_t num_ops, std::size_t actor);
  // The same for a change committed here: its seq is the actor's next and dep_nodes are the
  // graph's nodes of its deps, in its order.
  void add_to_history(const storage::Change& change, std::uint64_t num_ops, std::size_t actor,
                      std::span<const NodeIdx> dep_nodes);
  void add_to_history(const change::Change& change, std::uint64_t num_ops) { add_to_history(change.stored(), num_ops); }
  bool has_change(const ChangeHash& hash) const { return change_graph_.has_change(hash); }
  // The plain chunks of the changes recorded most recently, kept to hand them out unrebuilt.
  const ChangeBytesCache& recent_change_bytes() const { return recent_bytes_; }
  // Whether the heads equal the shared heads, element by element.
  bool has_our_changes(std::span<const ChangeHash> shared_heads) const;
  // Ascending.
  std::vector<ChangeHash> get_heads() const;
  // The change holding the op; none for the root or an id that does not resolve.
  std::optional<ChangeHash> hash_for_opid(const ExId& id) const;

  // ---- Transactions ----
  TransactionArgs transaction_args(const std::optional<std::vector<ChangeHash>>& heads = std::nullopt);
  transaction::Transaction transaction();
  transaction::Transaction transaction_log_patches(patches::PatchLog log);
  transaction::Transaction transaction_at(patches::PatchLog log, const std::vector<ChangeHash>& heads);
  // A change without ops on the current heads.
  ChangeHash empty_commit(CommitOptions options);

  // ---- Loading ----
  // Saved bytes: a document chunk, change chunks, compressed changes or bundles. Changes whose
  // dependencies are missing wait in the queue. A damaged chunk after the first fails the load
  // with OnPartialLoad::Error; with Ignore the whole chunks before it are loaded.
  static strata::expected<Plait, PlaitError> load_with_options(std::span<const std::uint8_t> bytes,
                                                               LoadOptions options);
  static strata::expected<Plait, PlaitError> load(std::span<const std::uint8_t> bytes);
  static strata::expected<Plait, PlaitError> load_unverified_heads(std::span<const std::uint8_t> bytes);
  static strata::expected<Plait, PlaitError> load_with(std::span<const std::uint8_t> bytes, OnPartialLoad on_error,
                                                       VerificationMode mode, patches::PatchLog* log);
  // Replaces every visible string of a map or list by a text object holding it, in one change
  // under the document's actor; nothing without strings. A failure leaves the document as it was.
  strata::expected<void, PlaitError> migrate_strings_to_text();
  // Adds the changes of further bytes; returns the number of ops added. A failure in the
  // bytes keeps the whole chunks read before it and is still reported. The bytes are a
  // peer's: they are refused exactly as their changes would be, one by one (load, for saved
  // files, reads a document as it was saved).
  strata::expected<std::size_t, PlaitError> load_incremental(std::span<const std::uint8_t> bytes);
  strata::expected<std::size_t, PlaitError> load_incremental_log_patches(std::span<const std::uint8_t> bytes,
                                                                         patches::PatchLog& log);
  // Takes received changes in, in list order.
  strata::expected<void, PlaitError> apply_changes_log_patches(std::vector<change::Change> changes,
                                                               patches::PatchLog& log);

  // ---- Saving ----
  // The document chunk, then (keep_queued) the queued changes.
  std::vector<std::uint8_t> save_with_options(bool deflate, bool keep_queued) const;
  std::vector<std::uint8_t> save() const { return save_with_options(true, true); }
  std::vector<std::uint8_t> save_nocompress() const { return save_with_options(false, true); }
  strata::expected<std::vector<std::uint8_t>, PlaitError> save_and_verify() const;
  // The change chunks of every change the heads do not cover (unknown heads ignored).
  std::vector<std::uint8_t> save_after(std::span<const ChangeHash> heads) const;

  // ---- Fork, merge and import ----
  // A copy under a new random actor.
  Plait fork() const;
  // A new document of the heads' ancestry, under a new random actor: a copy with the later
  // changes taken out, which costs about what those changes hold. Where their ops cannot be
  // told from the kept ones by counter (a writer whose changes the heads do not take in seq
  // order), the kept changes are replayed instead.
  strata::expected<Plait, PlaitError> fork_at(std::span<const ChangeHash> heads) const;
  // The same, always replaying the kept changes, in the order this graph holds them.
  strata::expected<Plait, PlaitError> fork_at_replaying(std::span<const ChangeHash> heads) const;
  // Takes every change of the other document this one lacks; returns the heads.
  strata::expected<std::vector<ChangeHash>, PlaitError> merge(const Plait& other);
  strata::expected<std::vector<ChangeHash>, PlaitError> merge_and_log_patches(const Plait& other,
                                                                              patches::PatchLog& log);
  // The other's changes this document lacks, ancestors first.
  std::vector<change::Change> get_changes_added(const Plait& other) const;
  strata::expected<std::vector<change::Change>, PlaitError> changes_for_hashes(
      std::span<const ChangeHash> hashes) const;
  // "_root" or counter@actorhex, naming an actor of this document's table.
  strata::expected<ExId, PlaitError> import_obj(std::string_view text) const;
  // The same, naming an object that exists, with its type.
  strata::expected<std::pair<ExId, ObjType>, PlaitError> import(std::string_view text) const;

  // ---- Sync drivers (sync_driver_plait.cpp) ----
  // The next message for the peer of state, or none when there is nothing to say.
  std::optional<sync::Message> generate_sync_message(sync::State& state);
  // Takes in a message from the peer; the patches of its changes are not recorded.
  strata::expected<void, PlaitError> receive_sync_message(sync::State& state,
                                                          const sync::Message& message);
  strata::expected<void, PlaitError> receive_sync_message_log_patches(
      sync::State& state, const sync::Message& message, patches::PatchLog& log);
  // Dependencies of queued changes and heads the graph lacks, leaving out queued changes;
  // ascending.
  std::vector<ChangeHash> get_missing_deps(std::span<const ChangeHash> heads) const;
  // The change rebuilt from the op set; none when the graph lacks it.
  std::optional<change::Change> get_change_by_hash(const ChangeHash& hash) const;
  // ---- End of sync drivers ----

  // ---- Readers (plait_readers.cpp) ----
  // Every object read: an optional clock reads the document as of the heads it came from.
  DocReader reader() const { return DocReader(op_set_); }
  strata::expected<OpId, PlaitError> exid_to_opid(const ExId& id) const;
  strata::expected<ObjMeta, PlaitError> exid_to_obj(const ExId& id) const;
  ExId id_to_exid(const OpId& id) const { return op_set_.id_to_exid(id); }
  // The clock of the heads; heads the graph does not hold are ignored.
  Clock clock_at(std::span<const ChangeHash> heads) const;
  strata::expected<std::optional<std::pair<Value, ExId>>, PlaitError> get_for(
      const ExId& obj, const Prop& prop, const Clock* clock = nullptr) const;
  iter::Keys keys_for(const ExId& obj, std::optional<Clock> clock = std::nullopt) const;
  iter::Values values_for(const ExId& obj, std::optional<Clock> clock = std::nullopt) const;
  iter::MapRange map_range_for(const ExId& obj, std::optional<Clock> clock = std::nullopt) const;
  iter::ListRange list_range_for(const ExId& obj, std::optional<Clock> clock = std::nullopt) const;
  std::uint64_t length_for(const ExId& obj, const Clock* clock = nullptr) const;
  strata::expected<std::string, PlaitError> text_for(const ExId& obj,
                                                     const Clock* clock = nullptr) const;
  strata::expected<std::vector<marks::Mark>, PlaitError> marks_for(
      const ExId& obj, const Clock* clock = nullptr) const;
  strata::expected<std::vector<iter::Span>, PlaitError> spans_for(
      const ExId& obj, const Clock* clock = nullptr) const;
  strata::expected<patches::MarkSet, PlaitError> get_marks_for(const ExId& obj, std::uint64_t index,
                                                               const Clock* clock = nullptr) const {
    return reader().get_marks(obj, index, clock);
  }
  iter::DocIter iter_for(const ExId& obj, std::optional<Clock> clock = std::nullopt) const;
  strata::expected<iter::Parents, PlaitError> parents_for(
      const ExId& obj, std::optional<Clock> clock = std::nullopt) const;
  // The root as a map; with heads, as of them.
  hydrate::Value hydrate(const std::optional<std::vector<ChangeHash>>& heads = std::nullopt) const;
  strata::expected<hydrate::Value, PlaitError> hydrate_obj(
      const ExId& obj, const std::optional<std::vector<ChangeHash>>& heads = std::nullopt) const;
  strata::expected<cursor::Cursor, PlaitError> get_cursor_for(const ExId& obj,
                                                              const cursor::CursorPosition& at,
                                                              const Clock* clock,
                                                              cursor::MoveCursor move) const;
  strata::expected<std::uint64_t, PlaitError> get_cursor_position_for(
      const ExId& obj, const cursor::Cursor& c, const Clock* clock = nullptr) const;
  // The patches between two sets of heads.
  std::vector<patches::Patch> diff(std::span<const ChangeHash> before,
                                   std::span<const ChangeHash> after) const;
  // The patches of a log, read as of the heads, else as of the log's own (now, without either).
  std::vector<patches::Patch> make_patches(
      patches::PatchLog& log,
      const std::optional<std::vector<ChangeHash>>& heads = std::nullopt) const;
  // Prints to standard output the columns in which the two op sets differ.
  void diff_opset(const Plait& other) const;
  // Every change the heads do not reach, rebuilt, in the order they entered the graph.
  std::vector<change::Change> get_changes(std::span<const ChangeHash> heads) const;
  // The metadata of those changes, same order, without rebuilding them.
  std::vector<op_set2::ChangeMetadata> get_changes_meta(std::span<const ChangeHash> heads) const;
  // None when the graph does not hold the hash.
  std::optional<op_set2::ChangeMetadata> get_change_meta_by_hash(const ChangeHash& hash) const;
  // The latest change of the document's own actor; none before it has written.
  std::optional<change::Change> get_last_local_change() const;
  // ---- end of readers ----

  // ---- Inspection ----
  // The patches that build the whole document from an empty one.
  std::vector<patches::Patch> current_state() const;
  // Logs the whole document as if it had just arrived.
  void log_current_state(patches::PatchLog& log) const;
  void dump() const;
  const op_set2::OpSet& op_set() const { return op_set_; }
  op_set2::OpSet& op_set_mut() { return op_set_; }
  const ChangeGraph& change_graph() const { return change_graph_; }
  ChangeGraph& change_graph_mut() { return change_graph_; }
  const op_set2::ChangeQueue& queue() const { return queue_; }
  op_set2::ChangeQueue& queue_mut() { return queue_; }
  std::uint64_t max_op() const { return max_op_; }
  TextEncoding text_encoding() const { return op_set_.text_encoding(); }
  // Whether the document's actor is in the table (and its index cached).
  bool actor_cached() const { return actor_.index() == 1; }

 private:
  friend class IntakeDocument;

  // The actor's index in the table; none when the table lacks it.
  std::optional<std::size_t> find_actor(const ActorId& actor) const;
  // The document's side of a change the graph took: max op, heads, its bytes for sync.
  void recorded(const storage::Change& change, std::uint64_t num_ops);
  // Becomes the document saved in the bytes when they begin with a whole document that holds
  // every change of this one and that the intake would take as it is; answers the number of
  // ops added, or nothing when the bytes are not such a document (they are then taken in
  // change by change, and the intake names any fault).
  std::optional<std::size_t> become_containing_document(std::span<const std::uint8_t> bytes);
  // load_with_options; as_received also checks a document chunk's changes as the intake
  // checks received ones, and not_as_received is then set when that check refused it. A
  // damaged chunk that OnPartialLoad::Ignore passes over is named in damage.
  static strata::expected<Plait, PlaitError> load_checked(std::span<const std::uint8_t> bytes, LoadOptions options,
                                                          bool as_received, bool* not_as_received,
                                                          std::optional<PlaitError>* damage);
  // fork_at by taking the changes kept does not mark out of a copy; none when a writer's kept
  // changes are not its first ones in seq order, or a later one's ops reach below its kept ones.
  std::optional<Plait> fork_keeping(const std::vector<bool>& kept) const;
  // The changes rebuilt from the op set, in one pass.
  strata::expected<std::vector<change::Change>, PlaitError> rebuild_changes(std::span<const ChangeHash> hashes) const;
  // Reads the bytes' changes and takes them in change by change.
  strata::expected<std::size_t, PlaitError> take_changes_in(std::span<const std::uint8_t> bytes,
                                                            patches::PatchLog& log);

  op_set2::ChangeQueue queue_;
  ChangeGraph change_graph_;
  op_set2::OpSet op_set_;
  std::variant<ActorId, std::size_t> actor_;  // not in the table yet / its index there
  HeadSet heads_;
  std::uint64_t max_op_ = 0;
  ChangeBytesCache recent_bytes_;
  // The newest recorded change too large for the cache above (a paste, a rewording): merging
  // it into another document, as a fork is merged back, then costs no rebuild, even with the
  // small changes made after it. It holds one change's bytes at most and goes when the next
  // large change is recorded.
  std::optional<storage::Change> newest_change_;
};

}  // namespace plait
