/*
 * Wraps a document so that callers need not manage transactions: one is opened on demand, and
 * operations that need settled history commit it first. An open transaction fills its own patch
 * log, which joins patch_log_ when it closes. While isolation_ is set, its heads are the view that
 * reads without heads of their own use, and commits move it forward. diff_cursor_ marks where
 * incremental diffs start, and log_follows_cursor_ tells whether patch_log_ still describes the
 * way from there; otherwise diff() works the patches out afresh. The const reads leave an open
 * transaction open and find their clock through get_scope().
 */
#include "plait/engine/autocommit.h"

#include <tuple>
#include <utility>

#include "plait/engine/doc_reader.h"
#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/patches/log_diff.h"
#include "strata/check.h"

namespace plait {

strata::expected<AutoCommit, PlaitError> AutoCommit::load(std::span<const std::uint8_t> bytes) {
  return load_with_options(bytes, LoadOptions{});
}

strata::expected<AutoCommit, PlaitError> AutoCommit::load_unverified_heads(std::span<const std::uint8_t> bytes) {
  LoadOptions options;
  options.verification_mode = VerificationMode::DontCheck;
  return load_with_options(bytes, options);
}

strata::expected<AutoCommit, PlaitError> AutoCommit::load_with(std::span<const std::uint8_t> bytes,
                                                               OnPartialLoad on_partial_load, VerificationMode mode) {
  LoadOptions options;
  options.on_partial_load = on_partial_load;
  options.verification_mode = mode;
  return load_with_options(bytes, options);
}

strata::expected<AutoCommit, PlaitError> AutoCommit::load_with_options(std::span<const std::uint8_t> bytes,
                                                                       LoadOptions options) {
  auto doc = Plait::load_with_options(bytes, options);
  if (!doc) return strata::unexpected(doc.error());
  return AutoCommit(std::move(*doc));
}

// Reuses the open transaction or begins one on the isolated heads, if there are any. The returned
// reference points into transaction_, so it must not be kept past close_with() or rollback(),
// which reset it.
transaction::TransactionInner& AutoCommit::ensure_transaction_open() {
  if (!transaction_) {
    auto args = doc_.transaction_args(isolation_);
    // The transaction's ops name actors by the table that now holds its own actor.
    keep_log_in_line();
    // Made in place: a transaction moved in would be one more to move and drop.
    transaction_.emplace(std::piecewise_construct, std::forward_as_tuple(patch_log_.for_transaction()),
                         std::forward_as_tuple(std::move(args)));
  }
  return transaction_->second;
}

// Requires an open transaction, since transaction_ is dereferenced unchecked. Both names below
// refer into it, so the reset has to come after the log is merged and the commit is done.
std::optional<ChangeHash> AutoCommit::close_with(CommitOptions options) {
  // Committed where it lies: moving it out first would move its lists and its log.
  auto& [log, inner] = *transaction_;
  patch_log_.merge(std::move(log));
  auto hash = std::move(inner).commit(doc_, std::move(options.message), options.time);
  transaction_.reset();
  // An isolated view follows its own commits: isolated at A, a commit that makes B leaves the view
  // at B. Without a hash no change was made and the view stays.
  if (hash && isolation_) isolation_ = std::vector<ChangeHash>{*hash};
  return hash;
}

// Pending edits become a change with default options. Calling it with nothing open does nothing,
// so methods may call it freely, even when they call each other.
void AutoCommit::ensure_transaction_closed() {
  if (transaction_) close_with({});
}

std::optional<ChangeHash> AutoCommit::commit_with(CommitOptions options) {
  // Satisfies close_with() when no edit is pending.
  ensure_transaction_open();
  return close_with(std::move(options));
}

ChangeHash AutoCommit::empty_change(CommitOptions options) {
  // Pending edits go into a change of their own first; the caller's options belong to the empty
  // one.
  ensure_transaction_closed();
  return doc_.empty_commit(std::move(options));
}

// Answers 0 when nothing is open. The transaction's log is dropped without the merge that
// close_with() does, so patch_log_ never learns of the undone edits.
std::size_t AutoCommit::rollback() {
  if (!transaction_) return 0;
  auto inner = std::move(transaction_->second);
  transaction_.reset();  // its patch log goes with it
  return std::move(inner).rollback(doc_);
}

std::vector<std::uint8_t> AutoCommit::save_with_options(bool deflate, bool keep_queued) {
  ensure_transaction_closed();
  doc_.remove_unused_actors(true);
  auto bytes = doc_.save_with_options(deflate, keep_queued);
  // A full save covers everything up to these heads, so the next save_incremental() starts after
  // them.
  if (!bytes.empty()) save_cursor_ = doc_.get_heads();
  return bytes;
}

// Loads the fresh bytes as a check and drops the loaded copy; a load error is answered in place of
// the bytes.
strata::expected<std::vector<std::uint8_t>, PlaitError> AutoCommit::save_and_verify() {
  auto bytes = save();
  auto back = load(bytes);
  if (!back) return strata::unexpected(back.error());
  return bytes;
}

std::vector<std::uint8_t> AutoCommit::save_incremental() {
  ensure_transaction_closed();
  auto bytes = doc_.save_after(save_cursor_);
  // Moving the cursor makes the next call give just what came later. An empty result leaves it
  // where it was.
  if (!bytes.empty()) save_cursor_ = doc_.get_heads();
  return bytes;
}

// Takes its starting point from the caller and leaves save_cursor_ alone, so it does not disturb a
// running series of incremental saves.
std::vector<std::uint8_t> AutoCommit::save_after(std::span<const ChangeHash> heads) {
  ensure_transaction_closed();
  return doc_.save_after(heads);
}

strata::expected<std::size_t, PlaitError> AutoCommit::load_incremental(std::span<const std::uint8_t> bytes) {
  ensure_transaction_closed();
  // An isolated view logs nothing for what arrives.
  auto throwaway = patches::PatchLog::inactive();
  return doc_.load_incremental_log_patches(bytes, arrival_log(throwaway));
}

strata::expected<std::vector<ChangeHash>, PlaitError> AutoCommit::merge(AutoCommit& other) {
  ensure_transaction_closed();
  // The other side's pending edits are committed too, so they are part of what is merged; this
  // changes other.
  other.ensure_transaction_closed();
  auto throwaway = patches::PatchLog::inactive();
  return doc_.merge_and_log_patches(other.doc_, arrival_log(throwaway));
}

std::vector<change::Change> AutoCommit::get_changes_added(AutoCommit& other) {
  ensure_transaction_closed();
  other.ensure_transaction_closed();
  return doc_.get_changes_added(other.doc_);
}

AutoCommit AutoCommit::fork() {
  ensure_transaction_closed();
  // The pending edits were committed above and so are in the copy. Just the document is handed on;
  // this object's isolation and cursors are not.
  return AutoCommit(doc_.fork());
}

strata::expected<AutoCommit, PlaitError> AutoCommit::fork_at(std::span<const ChangeHash> heads) {
  ensure_transaction_closed();
  auto doc = doc_.fork_at(heads);
  if (!doc) return strata::unexpected(doc.error());
  return AutoCommit(std::move(*doc));
}

strata::expected<AutoCommit, PlaitError> AutoCommit::fork_at_replaying(std::span<const ChangeHash> heads) {
  ensure_transaction_closed();
  auto doc = doc_.fork_at_replaying(heads);
  if (!doc) return strata::unexpected(doc.error());
  return AutoCommit(std::move(*doc));
}

// While isolated this answers the view's heads, not the document's. Code here that needs the real
// ones, such as diff(), asks doc_ directly.
std::vector<ChangeHash> AutoCommit::get_heads() {
  ensure_transaction_closed();
  return isolation_ ? *isolation_ : doc_.get_heads();
}

// Like the other history queries below, it commits first, because pending edits have no hash and
// belong to no change yet.
std::vector<change::Change> AutoCommit::get_changes(std::span<const ChangeHash> heads) {
  ensure_transaction_closed();
  return doc_.get_changes(heads);
}

std::vector<op_set2::ChangeMetadata> AutoCommit::get_changes_meta(std::span<const ChangeHash> heads) {
  ensure_transaction_closed();
  return doc_.get_changes_meta(heads);
}

std::optional<op_set2::ChangeMetadata> AutoCommit::get_change_meta_by_hash(const ChangeHash& hash) {
  ensure_transaction_closed();
  return doc_.get_change_meta_by_hash(hash);
}

std::vector<ChangeHash> AutoCommit::get_missing_deps(std::span<const ChangeHash> heads) {
  ensure_transaction_closed();
  return doc_.get_missing_deps(heads);
}

std::optional<change::Change> AutoCommit::get_change_by_hash(const ChangeHash& hash) {
  ensure_transaction_closed();
  return doc_.get_change_by_hash(hash);
}

std::optional<change::Change> AutoCommit::get_last_local_change() {
  ensure_transaction_closed();
  return doc_.get_last_local_change();
}

// Tries the cached answer, then the running log, then a log of the whole state, and at last a
// comparison of the two points in history.
std::vector<patches::Patch> AutoCommit::diff(std::span<const ChangeHash> before, std::span<const ChangeHash> after) {
  ensure_transaction_closed();
  std::vector<ChangeHash> b(before.begin(), before.end()), a(after.begin(), after.end());
  // Hashes fix the history they name, so the same pair can be answered again. The lists are
  // compared in order: the same heads in another order miss the cache.
  if (diff_cache_ && diff_cache_->before == b && diff_cache_->after == a) return diff_cache_->patches;
  const auto heads = doc_.get_heads();
  std::vector<patches::Patch> patches;
  // The log serves just one pair, from the cursor to the present, and only if it was recording and
  // no move has broken its line.
  if (a == heads && b == diff_cursor_ && patch_log_.is_active() && !isolation_ && log_follows_cursor_) {
    // The log holds what happened since the cursor. Not while isolated: the log then follows
    // the view, which the document's heads need not be.
    keep_log_in_line();
    patches = doc_.make_patches(patch_log_);
  } else if (b.empty() && a == heads) {
    // With nothing before, the difference is the whole current state, which is written to a
    // temporary log so that patch_log_ stays untouched.
    auto log = patches::PatchLog::active();
    doc_.log_current_state(log);
    patches = doc_.make_patches(log);
  } else {
    // Also reached for the cursor-to-present pair when the log cannot serve it.
    patches = doc_.diff(b, a);
  }
  diff_cache_ = DiffCache{std::move(b), std::move(a), patches};
  return patches;
}

// The diff has to come before the cursor update, which clears the log that diff() may read. With
// an empty cursor, as after reset_diff_cursor(), the answer is the whole current state.
std::vector<patches::Patch> AutoCommit::diff_incremental() {
  ensure_transaction_closed();
  const auto heads = doc_.get_heads();
  auto patches = diff(diff_cursor_, heads);
  update_diff_cursor();
  return patches;
}

bool AutoCommit::has_our_changes(std::span<const ChangeHash> shared_heads) {
  ensure_transaction_closed();
  return doc_.has_our_changes(shared_heads);
}

void AutoCommit::set_actor(ActorId actor) {
  // The open transaction was begun under the present actor, so its edits are committed under that
  // one before the change.
  ensure_transaction_closed();
  doc_.set_actor(std::move(actor));
}

const Plait& AutoCommit::document() {
  ensure_transaction_closed();
  return doc_;
}

// Adjusts the log to the document's present actor table. It must run before the log is used
// against the op set; a log that cannot be adjusted stops the process.
void AutoCommit::keep_log_in_line() {
  auto in_line = patch_log_.update_actors(doc_.op_set());
  STRATA_CHECK(in_line.has_value(), "the document's patch log names an actor the document lost");
}

// Records in patch_log_ the step from the present view to target, so that a subscriber to the
// patches sees the view jump. It reads isolation_ as the old view, so callers change that
// afterwards. An inactive log or an unchanged view needs nothing.
void AutoCommit::log_move_to(const std::vector<ChangeHash>& target) {
  const auto view = isolation_ ? *isolation_ : doc_.get_heads();
  if (!patch_log_.is_active() || view == target) return;
  keep_log_in_line();
  const auto& graph = doc_.change_graph();
  Clock from = graph.clock_for_heads(view);
  // The loop below must compare these clocks before they are moved away. From (3, 5) to (4, 5) is
  // a move forward and keeps the flag; from (3, 5) to (4, 2) an entry falls and clears it, until
  // update_diff_cursor() decides it anew.
  Clock to = graph.clock_for_heads(target);
  // The log's events are replayed grouped by object. Moves forward add to what is there, as
  // arrivals do; a move back removes objects that a later move may make anew, and their
  // events would then land on the new object. Such a log no longer tells the way from the
  // cursor, and diffs compute it afresh.
  for (std::size_t i = 0; i < from.size() && log_follows_cursor_; ++i)
    if (from.get(i) > to.get(i)) log_follows_cursor_ = false;
  patches::log_diff(doc_.op_set(), ObjId::root(), iter::ViewClocks::diff(std::move(from), std::move(to)), patch_log_);
}

// Every head is checked before anything is touched, so an unknown hash leaves the open
// transaction, the log and the view as they were.
strata::expected<void, PlaitError> AutoCommit::isolate(std::span<const ChangeHash> heads) {
  for (const auto& head : heads)
    if (!doc_.change_graph().has_change(head)) return strata::unexpected(PlaitError::invalid_hash(head));
  // Comes before the move because this commit may itself advance an existing isolation_, and the
  // log must start from that newer view.
  ensure_transaction_closed();
  std::vector<ChangeHash> target(heads.begin(), heads.end());
  log_move_to(target);
  isolation_ = std::move(target);
  return {};
}

void AutoCommit::integrate() {
  ensure_transaction_closed();
  // Logs the way from the isolated view to the document's full heads, which brings in what arrived
  // meanwhile. Resetting isolation_ first would make both ends equal and log nothing.
  log_move_to(doc_.get_heads());
  isolation_.reset();
}

// Picks the clock for a read: explicit heads win, then the isolated view. No clock at all means
// the current state.
std::optional<Clock> AutoCommit::get_scope(const std::optional<std::vector<ChangeHash>>& heads) const {
  if (heads) return doc_.change_graph().clock_for_heads(*heads);
  if (!isolation_) return std::nullopt;
  // The heads in isolation_ name committed changes, so while a transaction is open its own scope
  // is taken instead of a clock built from them.
  if (transaction_) return transaction_->second.scope();
  return doc_.change_graph().clock_for_heads(*isolation_);
}

// Starts a new stretch for incremental diffs at the document's heads, with recording on and the
// old events gone.
void AutoCommit::update_diff_cursor() {
  ensure_transaction_closed();
  auto heads = doc_.get_heads();
  // A document without changes has no point to start from, so cursor and log stay as they are.
  if (heads.empty()) return;
  patch_log_.set_active(true);
  patch_log_.clear();
  diff_cursor_ = std::move(heads);
  // The log records from the view; set while isolated elsewhere it does not start at the cursor.
  log_follows_cursor_ = !isolation_ || *isolation_ == diff_cursor_;
}

// Turns recording off and forgets the cursor; clearing the flag keeps diff() from using the log
// until update_diff_cursor() runs again.
void AutoCommit::reset_diff_cursor() {
  ensure_transaction_closed();
  patch_log_ = patches::PatchLog::inactive();
  diff_cursor_.clear();
  log_follows_cursor_ = false;
}

SyncWrapper AutoCommit::sync() {
  ensure_transaction_closed();
  return SyncWrapper(*this);
}

namespace {
// The pointer leads into the optional passed in, so callers keep their scope in a local for as
// long as the read runs. Null stands for the current state.
const Clock* clock_ptr(const std::optional<Clock>& c) { return c ? &*c : nullptr; }
}  // namespace

strata::expected<std::optional<std::pair<Value, ExId>>, PlaitError> AutoCommit::get(const ExId& obj,
                                                                                    const Prop& prop,
                                                                                    const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.get_for(obj, prop, clock_ptr(scope));
}

strata::expected<std::vector<std::pair<Value, ExId>>, PlaitError> AutoCommit::get_all(const ExId& obj,
                                                                                      const Prop& prop,
                                                                                      const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.reader().get_all_for(obj, prop, clock_ptr(scope));
}

// The iterator is used after this call has returned, so it is given the clock itself and not a
// pointer to a local, as are the other iterator reads below.
iter::Keys AutoCommit::keys(const ExId& obj, const Heads& heads) const { return doc_.keys_for(obj, get_scope(heads)); }

iter::Values AutoCommit::values(const ExId& obj, const Heads& heads) const {
  return doc_.values_for(obj, get_scope(heads));
}

iter::MapRange AutoCommit::map_range(const ExId& obj, const Heads& heads) const {
  return doc_.map_range_for(obj, get_scope(heads));
}

iter::ListRange AutoCommit::list_range(const ExId& obj, const Heads& heads) const {
  return doc_.list_range_for(obj, get_scope(heads));
}

std::uint64_t AutoCommit::length(const ExId& obj, const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.length_for(obj, clock_ptr(scope));
}

strata::expected<std::string, PlaitError> AutoCommit::text(const ExId& obj, const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.text_for(obj, clock_ptr(scope));
}

strata::expected<std::vector<marks::Mark>, PlaitError> AutoCommit::marks(const ExId& obj, const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.marks_for(obj, clock_ptr(scope));
}

strata::expected<std::vector<iter::Span>, PlaitError> AutoCommit::spans(const ExId& obj, const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.spans_for(obj, clock_ptr(scope));
}

strata::expected<iter::Parents, PlaitError> AutoCommit::parents(const ExId& obj, const Heads& heads) const {
  return doc_.parents_for(obj, get_scope(heads));
}

iter::DocIter AutoCommit::iter() const { return iter_obj(ExId()); }

iter::DocIter AutoCommit::iter_obj(const ExId& obj, const Heads& heads) const {
  return doc_.iter_for(obj, get_scope(heads));
}

hydrate::Value AutoCommit::hydrate(const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.reader().hydrate(clock_ptr(scope));
}

strata::expected<cursor::Cursor, PlaitError> AutoCommit::get_cursor(const ExId& obj, const cursor::CursorPosition& at,
                                                                    const Heads& heads,
                                                                    cursor::MoveCursor move) const {
  const auto scope = get_scope(heads);
  return doc_.get_cursor_for(obj, at, clock_ptr(scope), move);
}

strata::expected<std::uint64_t, PlaitError> AutoCommit::get_cursor_position(const ExId& obj, const cursor::Cursor& c,
                                                                            const Heads& heads) const {
  const auto scope = get_scope(heads);
  return doc_.get_cursor_position_for(obj, c, clock_ptr(scope));
}

void AutoCommit::dump() {
  ensure_transaction_closed();
  doc_.dump();
}

}  // namespace plait
