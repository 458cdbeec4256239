// Loading saved bytes into a new document or into an existing one, and taking in received
// changes.
#include <memory>
#include <type_traits>
#include <variant>

#include "plait/engine/debug_forms.h"
#include "plait/engine/op_set2/change/batch_event_log.h"
#include "plait/engine/op_set2/change/batch_document.h"
#include "plait/engine/op_set2/change/batch_intake.h"
#include "plait/engine/patches/log_diff.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/chunk.h"
#include "plait/engine/storage/load.h"
#include "plait/engine/storage/reconstruct.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/storage/trace_span.h"
#include "strata/check.h"

namespace plait {

// What the intake of received changes needs of a document.
class IntakeDocument : public op_set2::BatchDocument {
 public:
  explicit IntakeDocument(Plait& doc) : doc_(doc) {}

  op_set2::OpSet& op_set() override { return doc_.op_set_; }
  op_set2::ChangeQueue& queue() override { return doc_.queue_; }
  bool has_change(const ChangeHash& hash) const override { return doc_.has_change(hash); }
  std::uint64_t actor_change_count(const ActorId& actor) const override {
    auto idx = doc_.find_actor(actor);
    return idx ? doc_.change_graph_.seq_count(*idx) : 0;
  }
  std::uint64_t actor_max_op(const ActorId& actor) const override {
    auto idx = doc_.find_actor(actor);
    if (!idx) return 0;
    const auto& graph = doc_.change_graph_;
    const std::uint64_t k = graph.seq_count(*idx);
    if (k == 0) return 0;
    auto latest = graph.hash_for_actor_seq(*idx, k);
    if (!latest) return 0;
    return max_op(*latest).value_or(0);
  }
  std::optional<std::uint64_t> max_op(const ChangeHash& hash) const override {
    auto node = doc_.change_graph_.node_for_hash(hash);
    if (!node) return std::nullopt;
    return doc_.change_graph_.max_op(*node);
  }
  void insert_actors(std::span<const ActorId> added) override { doc_.insert_actors(added); }
  void remove_actor(std::size_t idx) override { doc_.remove_actor(idx); }
  void remove_unused_actors() override { doc_.remove_unused_actors(true); }
  void add_to_history(const storage::Change& change) override {
    doc_.add_to_history(change::Change::from_verified(change), change.num_ops());
  }

 private:
  Plait& doc_;
};

namespace {

PlaitError intake_error(const op_set2::BatchIntakeError& e) {
  switch (e.kind) {
    case op_set2::BatchIntakeError::Kind::DuplicateSeqNumber:
      return PlaitError::duplicate_seq_number(e.seq, e.actor);
    case op_set2::BatchIntakeError::Kind::MissingDeps:
      return PlaitError::missing_deps();
    case op_set2::BatchIntakeError::Kind::InvalidChange:
      break;
  }
  return PlaitError::load_change_text(e.message());
}

// A failed load leaves its error in the trace output before returning it.
strata::expected<Plait, PlaitError> traced(strata::expected<Plait, PlaitError> loaded) {
  if (!loaded) storage::trace("load failed", "error: " + loaded.error().message());
  return loaded;
}

}  // namespace

void Plait::log_current_state(patches::PatchLog& log) const {
  if (!log.is_active()) return;
  auto in_line = log.update_actors(op_set_);
  STRATA_CHECK(in_line.has_value(), "a patch log of another document");
  log.set_path_map(patches::log_diff(op_set_, ObjId::root(), iter::ViewClocks::current(std::nullopt), log));
}

std::vector<patches::Patch> Plait::current_state() const {
  auto log = patches::PatchLog::active();
  log_current_state(log);
  return log.make_patches(op_set_, nullptr);
}

strata::expected<void, PlaitError> Plait::apply_changes_log_patches(std::vector<change::Change> changes,
                                                                    patches::PatchLog& log) {
  std::vector<storage::Change> stored;
  stored.reserve(changes.size());
  for (auto& c : changes) stored.push_back(c.stored());
  // A log of another document is refused before anything is written.
  if (log.is_active()) {
    if (auto in_line = log.update_actors(op_set_); !in_line) return strata::unexpected(in_line.error());
  }
  IntakeDocument intake(*this);
  std::vector<op_set2::BatchEvent> events;
  auto err = op_set2::apply_changes(intake, std::move(stored), log.is_active() ? &events : nullptr);
  if (log.is_active()) {
    // The batch's events name actors by the table as it ends; the log follows it first.
    auto in_line = log.update_actors(op_set_);
    STRATA_CHECK(in_line.has_value(), "the batch removed an actor the patch log names");
    // What was applied before an error is logged all the same.
    op_set2::log_batch_events(std::move(events), log);
  }
  if (err) return strata::unexpected(intake_error(*err));
  return {};
}

strata::expected<Plait, PlaitError> Plait::load(std::span<const std::uint8_t> bytes) {
  return load_with_options(bytes, LoadOptions{});
}

strata::expected<Plait, PlaitError> Plait::load_unverified_heads(std::span<const std::uint8_t> bytes) {
  LoadOptions options;
  options.verification_mode = VerificationMode::DontCheck;
  return load_with_options(bytes, options);
}

strata::expected<Plait, PlaitError> Plait::load_with(std::span<const std::uint8_t> bytes, OnPartialLoad on_error,
                                                     VerificationMode mode, patches::PatchLog* log) {
  LoadOptions options;
  options.on_partial_load = on_error;
  options.verification_mode = mode;
  options.patch_log = log;
  const storage::TraceSpan span("load_with", storage::tracing() ? "on_error: " + debug(on_error) +
                                                                       ", mode: " + debug(mode) + ", patch_log: " +
                                                                       (log ? "Some(..)" : "None")
                                                                 : std::string());
  return traced(load_with_options(bytes, options));
}

strata::expected<Plait, PlaitError> Plait::load_with_options(std::span<const std::uint8_t> bytes,
                                                             LoadOptions options) {
  return load_checked(bytes, options, false, nullptr, nullptr);
}

strata::expected<Plait, PlaitError> Plait::load_checked(std::span<const std::uint8_t> bytes, LoadOptions options,
                                                        bool as_received, bool* not_as_received,
                                                        std::optional<PlaitError>* damage) {
  const storage::TraceSpan span("load_with_options",
                                storage::tracing() ? "options: " + debug(options) : std::string());
  // A lambda inside the member keeps access to the document's innards.
  auto load = [&]() -> strata::expected<Plait, PlaitError> {
    // A document without a document chunk keeps the encoding asked for, as one with does.
    Plait doc(options.text_encoding);
    if (bytes.empty()) {
      storage::trace("no data, initializing empty document");
      return doc;
    }

    storage::trace("loading first chunk");
    storage::RowBudget budget(0);
    parse::Input in(bytes);
    auto first = storage::parse_chunk(in);
    if (!first) {
      const std::string why = first.error().is_incomplete() ? "not enough data" : first.error().err().to_string();
      return strata::unexpected(PlaitError::load(storage::LoadError::parse(why)));
    }
    std::vector<change::Change> changes;
    bool from_document = false;
    if (auto* stored = std::get_if<storage::StoredDocument>(&first->value)) {
      storage::trace("first chunk is document chunk, inflating");
      if (!stored->header().checksum_valid()) return strata::unexpected(PlaitError::load(storage::LoadError::bad_checksum()));
      budget.credit(stored->bytes().size());
      auto rebuilt = storage::reconstruct_op_set(
          *stored,
          options.verification_mode == VerificationMode::Check ? storage::HeadsVerification::Check
                                                               : storage::HeadsVerification::DontCheck,
          options.text_encoding, &budget, storage::RebuildOutput::GraphOnly,
          as_received ? storage::ChangeChecks::AsReceived : storage::ChangeChecks::None);
      if (!rebuilt) {
        if (not_as_received) *not_as_received = rebuilt.error().kind() == storage::ReconstructError::Kind::NotAsReceived;
        return strata::unexpected(PlaitError::load(storage::LoadError::inflate_document(rebuilt.error().to_string())));
      }
      doc.op_set_ = std::move(rebuilt->op_set);
      doc.change_graph_ = std::move(rebuilt->graph);
      doc.heads_ = HeadSet(std::move(rebuilt->heads));
      doc.max_op_ = rebuilt->max_op;
      doc.remove_unused_actors(false);
      from_document = true;
    } else {
      // Changes and bundles read as load_changes reads them, but any failure of the first chunk
      // is an error whatever the options say.
      storage::trace(std::holds_alternative<storage::CompressedChange>(first->value) ? "first chunk is compressed change"
                                                                                   : "first chunk is change chunk");
      const auto chunk_bytes = bytes.first(first->rest.position() - in.position());
      auto read = storage::load_changes(parse::Input(chunk_bytes), options.text_encoding, doc.change_graph_, budget);
      if (read.partial) return strata::unexpected(PlaitError::load(read.partial->error));
      changes = std::move(read.changes);
    }

    storage::trace("loading change chunks");
    auto rest = storage::load_changes(first->rest, options.text_encoding, doc.change_graph_, budget);
    if (rest.partial) {
      if (options.on_partial_load == OnPartialLoad::Error) return strata::unexpected(PlaitError::load(rest.partial->error));
      // The whole chunks before the damaged one are kept.
      storage::trace("partial load", "successful_chunks: " + std::to_string(rest.changes.size()) +
                                         ", err: " + rest.partial->error.to_string());
      if (damage) *damage = PlaitError::load(rest.partial->error);
    }
    for (auto& c : rest.changes) changes.push_back(std::move(c));

    auto quiet = patches::PatchLog::inactive();
    if (!changes.empty()) {
      if (auto applied = doc.apply_changes_log_patches(std::move(changes), quiet); !applied) {
        return strata::unexpected(applied.error());
      }
    }
    if (!from_document && !doc.queue_.empty() && options.on_partial_load == OnPartialLoad::Error) {
      return strata::unexpected(PlaitError::missing_deps());
    }
    if (options.string_migration == StringMigration::ConvertToText) {
      if (auto migrated = doc.migrate_strings_to_text(); !migrated) return strata::unexpected(migrated.error());
    }
    if (options.patch_log && options.patch_log->is_active()) {
      if (auto in_line = options.patch_log->update_actors(doc.op_set_); !in_line) {
        return strata::unexpected(in_line.error());
      }
      doc.log_current_state(*options.patch_log);
    }
    return doc;
  };
  return traced(load());
}

strata::expected<std::size_t, PlaitError> Plait::load_incremental(std::span<const std::uint8_t> bytes) {
  auto log = patches::PatchLog::inactive();
  return load_incremental_log_patches(bytes, log);
}

std::optional<std::size_t> Plait::become_containing_document(std::span<const std::uint8_t> bytes) {
  parse::Input in(bytes);
  auto first = storage::parse_chunk(in);
  if (!first || !std::holds_alternative<storage::StoredDocument>(first->value)) return std::nullopt;
  LoadOptions options;
  options.on_partial_load = OnPartialLoad::Error;
  options.text_encoding = text_encoding();
  auto loaded = load_checked(bytes, options, true, nullptr, nullptr);
  // Anything unusual (damage, missing dependencies, no room for later ops) is left to the
  // change-by-change intake, which reports it in its own terms.
  if (!loaded || !loaded->queue_.empty() || loaded->max_op_ >= 0xFFFFFFFFull) return std::nullopt;
  for (const ChangeHash& head : heads_)
    if (!loaded->has_change(head)) return std::nullopt;
  if (loaded->heads_ == heads_) return 0;
  const std::uint64_t before = op_set_.len();
  const ActorId actor = get_actor();
  const bool actor_in_table = actor_cached();
  *this = std::move(*loaded);
  set_actor(actor);
  // The table keeps every actor it had, so object ids handed out before read the same.
  if (actor_in_table) (void)get_actor_index();
  return static_cast<std::size_t>(op_set_.len() - before);
}

strata::expected<std::size_t, PlaitError> Plait::take_changes_in(std::span<const std::uint8_t> bytes,
                                                                patches::PatchLog& log) {
  // A failure part-way keeps the changes read before it, but is still reported: bytes that
  // do not read are never taken as success.
  storage::RowBudget budget(op_set_.len());
  auto read = storage::load_changes(parse::Input(bytes), text_encoding(), change_graph_, budget);
  if (read.partial) {
    storage::trace("partial load", "successful_chunks: " + std::to_string(read.changes.size()) +
                                       ", err: " + read.partial->error.to_string());
  }
  const std::uint64_t before = op_set_.len();
  if (auto applied = apply_changes_log_patches(std::move(read.changes), log); !applied) {
    return strata::unexpected(applied.error());
  }
  if (read.partial) return strata::unexpected(PlaitError::load(read.partial->error));
  return static_cast<std::size_t>(op_set_.len() - before);
}

strata::expected<std::size_t, PlaitError> Plait::load_incremental_log_patches(std::span<const std::uint8_t> bytes,
                                                                              patches::PatchLog& log) {
  // A peer's snapshot that includes everything here (a note first pulled onto a computer that
  // only holds its seed, or a snapshot of a note that moved on): loading its columns costs a
  // fraction of replaying each of its ops. Its changes are checked as the intake checks them,
  // and anything it would not take as it is goes to the intake. With a log to feed, the
  // arrival is replayed. Either way the content, heads and changes are the same; the history's
  // order and the saved bytes may differ, as they differ with the order changes arrive in.
  if (!log.is_active() && queue_.empty() && change_graph_.len() > 0) {
    if (auto added = become_containing_document(bytes)) return *added;
  }
  if (change_graph_.len() > 0 || !queue_.empty()) return take_changes_in(bytes, log);
  // Damaged bytes keep the whole chunks before the damage, and the damage is still reported, as
  // take_changes_in does.
  LoadOptions options;
  options.on_partial_load = OnPartialLoad::Ignore;
  options.text_encoding = text_encoding();  // an empty document keeps its encoding
  std::optional<PlaitError> damage;
  // A peer's bytes are trusted no more than a peer's changes: a document the intake would not
  // take as it is is taken change by change, which refuses what it refuses.
  bool not_as_received = false;
  auto loaded = load_checked(bytes, options, true, &not_as_received, &damage);
  if (!loaded && not_as_received) {
    // Replayed into a document of its own: refused, it leaves this one as it was, as a
    // document that does not load leaves it; damaged, it keeps what read before the damage.
    Plait replayed(text_encoding());
    auto quiet = patches::PatchLog::inactive();
    if (auto taken = replayed.take_changes_in(bytes, quiet); !taken) {
      if (taken.error().kind() != PlaitError::Kind::Load) return strata::unexpected(taken.error());
      damage = taken.error();
    }
    loaded = std::move(replayed);
  }
  if (!loaded) return strata::unexpected(loaded.error());
  // As for received changes: a document whose ops reach the largest counter would leave this
  // one unable to take another local write. (Opening saved bytes with load stays possible.)
  if (loaded->max_op_ >= 0xFFFFFFFFull) {
    return strata::unexpected(PlaitError::load(
        storage::LoadError::inflate_document("a document leaving no op counter for later changes")));
  }
  if (log.is_active()) {
    if (auto in_line = log.update_actors(loaded->op_set_); !in_line) return strata::unexpected(in_line.error());
  }
  loaded->set_actor(get_actor());
  *this = std::move(*loaded);
  log_current_state(log);
  if (damage) return strata::unexpected(std::move(*damage));
  return static_cast<std::size_t>(op_set_.len());
}

}  // namespace plait
