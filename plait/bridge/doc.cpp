// The Doc's construction, its whole-document operations, merging and encoded changes.
#include "plait/bridge/doc.h"

#include <functional>
#include <set>

#include "plait/bridge/change.h"
#include "plait/bridge/change_hash.h"
#include "plait/bridge/doc_run.h"
#include "plait/bridge/kinds.h"
#include "plait/bridge/patch.h"

namespace inkslate::plait::bridge {

// Takes no lock itself: the calling operation must already hold the Doc's lock.
DocResult<::plait::ObjType> kind_of(const Engine& doc, const EngineId& id) {
  // The engine's lookup of an id's kind by its text form reads without closing the open
  // transaction, so a shared reader can use it.
  auto found = doc.import(id.to_string());
  if (!found) return internal(found.error());
  return found->second;
}

DocResult<void> check(const Engine& doc, const EngineId& id, Want want) {
  // Any skips the lookup, so an id that names nothing passes here and is left to the engine call
  // that follows.
  if (want == Want::Any) return {};
  auto kind = kind_of(doc, id);
  if (!kind) return strata::unexpected(kind.error());
  using K = ::plait::ObjType;
  // A table is reached by keys as a map is, so Map accepts both. Whatever is neither Map nor List
  // is treated as Text, so a new Want value would need a branch of its own.
  const bool ok = want == Want::Map    ? (*kind == K::Map || *kind == K::Table)
                  : want == Want::List ? *kind == K::List
                                       : *kind == K::Text;
  if (!ok) return strata::unexpected(DocError::wrongObjectType());
  return {};
}

std::vector<::plait::ChangeHash> engine_heads(const Heads& heads) { return heads_to_engine(heads); }

namespace {

// Keeps the engine's order and any duplicates, unlike heads_from_engine, which builds a set.
std::vector<ChangeHash> hashes_from_engine(std::span<const ::plait::ChangeHash> hashes) {
  std::vector<ChangeHash> out;
  out.reserve(hashes.size());
  for (const auto& h : hashes) out.push_back(from_engine(h));
  return out;
}

}  // namespace

std::shared_ptr<Doc> Doc::make(::plait::AutoCommit doc, TextEncoding encoding) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Doc>(new Doc(std::move(doc), encoding));
}

std::shared_ptr<Doc> Doc::new_() {
  // The encoding is read from the engine's default options rather than named here, so that
  // encoding_ agrees with what the engine document uses.
  return make(::plait::AutoCommit(), from_engine(::plait::LoadOptions{}.text_encoding));
}

std::shared_ptr<Doc> Doc::new_with_actor(const ActorId& actor) {
  return make(::plait::AutoCommit().with_actor(to_engine(actor)),
              from_engine(::plait::LoadOptions{}.text_encoding));
}

std::shared_ptr<Doc> Doc::new_with_text_encoding(TextEncoding encoding) {
  return make(::plait::AutoCommit::new_with_encoding(to_engine(encoding)), encoding);
}

strata::expected<std::shared_ptr<Doc>, LoadError> Doc::load(std::span<const std::uint8_t> bytes) {
  // No lock is needed: the document is still local and no Doc exists yet for another thread to
  // reach.
  auto doc = ::plait::AutoCommit::load(bytes);
  if (!doc) return strata::unexpected(LoadError::internal(doc.error()));
  return make(std::move(*doc), from_engine(::plait::LoadOptions{}.text_encoding));
}

Doc::Bytes Doc::save() {
  PoisonLock::Exclusive hold(lock_);
  return doc_.save();
}

Doc::Bytes Doc::encode_new_changes() {
  PoisonLock::Exclusive hold(lock_);
  return doc_.save_incremental();
}

std::vector<ChangeHash> Doc::heads() {
  PoisonLock::Exclusive hold(lock_);
  return hashes_from_engine(doc_.get_heads());
}

std::vector<ChangeHash> Doc::changes() {
  PoisonLock::Exclusive hold(lock_);
  std::vector<ChangeHash> out;
  // With no heads given, nothing counts as already known, so the whole history comes back.
  for (const auto& c : doc_.get_changes({})) out.push_back(from_engine(c.hash()));
  return out;
}

std::optional<Change> Doc::change_by_hash(const ChangeHash& hash) {
  // Converted before the lock is taken, so an exception thrown by the conversion cannot poison the
  // Doc.
  const auto h = to_engine(hash);
  PoisonLock::Exclusive hold(lock_);
  auto c = doc_.get_change_by_hash(h);
  if (!c) return std::nullopt;
  return from_engine(*c);
}

bool Doc::has_change(const ChangeHash& hash) {
  const auto h = to_engine(hash);
  PoisonLock::Exclusive hold(lock_);
  return doc_.document().has_change(h);
}

std::optional<std::vector<ChangeHash>> Doc::deps_of(const ChangeHash& hash) {
  const auto h = to_engine(hash);
  PoisonLock::Exclusive hold(lock_);
  const auto& graph = doc_.document().change_graph();
  const auto node = graph.node_for_hash(h);
  // Nothing means the change is not here; an empty list means it is here and builds on no other
  // change.
  if (!node) return std::nullopt;
  return hashes_from_engine(graph.parents(*node));
}

std::optional<std::int64_t> Doc::time_of(const ChangeHash& hash) {
  const auto h = to_engine(hash);
  PoisonLock::Exclusive hold(lock_);
  const auto& graph = doc_.document().change_graph();
  const auto node = graph.node_for_hash(h);
  if (!node) return std::nullopt;
  return graph.timestamp(*node);
}

bool Doc::has_waiting_changes() {
  PoisonLock::Exclusive hold(lock_);
  return !doc_.document().queue().empty();
}

ActorId Doc::actor_id() {
  // Sharing is enough, since reading the actor does not commit the open transaction.
  PoisonLock::Shared hold(lock_);
  return from_engine(doc_.get_actor());
}

void Doc::set_actor(const ActorId& actor) {
  auto a = to_engine(actor);
  PoisonLock::Exclusive hold(lock_);
  doc_.set_actor(std::move(a));
}

void Doc::commit_with(std::optional<std::string> msg, std::int64_t time) {
  PoisonLock::Exclusive hold(lock_);
  doc_.commit_with(::plait::CommitOptions{std::move(msg), time});
}

std::shared_ptr<Doc> Doc::fork() {
  PoisonLock::Exclusive hold(lock_);
  // The fork gets a lock of its own and this Doc's encoding, which may differ from the engine's
  // default.
  return make(doc_.fork(), encoding_);
}

DocResult<std::shared_ptr<Doc>> Doc::fork_at(const Heads& heads) {
  const auto h = engine_heads(heads);
  PoisonLock::Exclusive hold(lock_);
  auto f = doc_.fork_at(h);
  if (!f) return internal(f.error());
  return make(std::move(*f), encoding_);
}

// Starts with all given heads and takes away those that another one includes. In a history A, B, C
// where each builds on the one before, heads {A, C} give the parents {B}; B and its ancestor A are
// then removed, which leaves {C}. The answer comes in the set's order, not the order of the heads
// given.
DocResult<std::vector<ChangeHash>> Doc::heads_at(const Heads& heads) {
  const auto wanted = engine_heads(heads);
  PoisonLock::Exclusive hold(lock_);
  const auto& graph = doc_.document().change_graph();
  std::set<::plait::ChangeHash> frontier;
  std::vector<::plait::ChangeHash> parents;
  for (const auto& head : wanted) {
    // Checked before the parents are looked up, so one unknown head fails the whole call instead
    // of being left out.
    if (!graph.has_change(head)) return internal(::plait::PlaitError::invalid_hash(head));
    frontier.insert(head);
    for (auto& parent : graph.parents_of_hash(head)) parents.push_back(std::move(parent));
  }
  // A head is never its own ancestor: those reached from the heads' parents are included by
  // another head.
  graph.remove_ancestors(frontier, parents);
  return hashes_from_engine(std::vector<::plait::ChangeHash>(frontier.begin(), frontier.end()));
}

DocResult<std::vector<ChangeHash>> Doc::common_heads(const Heads& a, const Heads& b) {
  const auto first = engine_heads(a);
  const auto second = engine_heads(b);
  PoisonLock::Exclusive hold(lock_);
  const auto& graph = doc_.document().change_graph();
  // Both sides are checked before the graph is asked for common heads; pointers let one loop walk
  // the two vectors without copying them.
  for (const auto* side : {&first, &second}) {
    for (const auto& head : *side) {
      if (!graph.has_change(head)) return internal(::plait::PlaitError::invalid_hash(head));
    }
  }
  return hashes_from_engine(graph.common_heads(first, second));
}

ChangeHash Doc::empty_change(std::optional<std::string> msg, std::int64_t time) {
  PoisonLock::Exclusive hold(lock_);
  // The single hash goes through the list conversion, so front() always has an element.
  return hashes_from_engine(std::vector{doc_.empty_change(::plait::CommitOptions{std::move(msg), time})}).front();
}

namespace {

// Both Docs' locks, exclusively, always the one at the lower address first: merges in opposite
// directions then wait for each other instead of each holding what the other needs.
class BothLocks {
 public:
  // std::less orders pointers to unrelated objects consistently, which the built-in < does not
  // promise. With a at 0x2000 and b at 0x1000, first_ locks b and second_ locks a, whichever way
  // round they were passed. The two must be different locks, or the second hold would wait for the
  // first.
  BothLocks(PoisonLock& a, PoisonLock& b)
      : first_(std::less<>()(&a, &b) ? a : b), second_(std::less<>()(&a, &b) ? b : a) {}

 private:
  // Members are built in the order they are declared, so this order is the locking order; the
  // initialiser list does not decide it.
  PoisonLock::Exclusive first_;
  PoisonLock::Exclusive second_;
};

}  // namespace

DocResult<void> Doc::merge(Doc& other) {
  // A document already holds all its own changes.
  if (&other == this) return {};
  // Reached only with two different Docs, as BothLocks requires.
  BothLocks hold(lock_, other.lock_);
  auto merged = doc_.merge(other.doc_);
  if (!merged) return internal(merged.error());
  return {};
}

DocResult<std::vector<Patch>> Doc::merge_with_patches(Doc& other) {
  if (&other == this) return std::vector<Patch>{};
  BothLocks hold(lock_, other.lock_);
  // Moves the diff cursor to the present state before merging, so that the patches leave out edits
  // made here earlier.
  doc_.update_diff_cursor();
  auto merged = doc_.merge(other.doc_);
  // Computed also after a failure: the diff cursor moves to what is there now.
  auto patches = doc_.diff_incremental();
  // On failure the error is returned and the patches already computed are dropped.
  if (!merged) return internal(merged.error());
  return from_engine(patches);
}

DocResult<Doc::Bytes> Doc::encode_changes_since(const Heads& heads) {
  const auto h = engine_heads(heads);
  PoisonLock::Exclusive hold(lock_);
  Bytes out;
  for (auto& c : doc_.get_changes(h)) {
    const auto b = c.bytes();
    // Changes are joined without a separator or count, so a reader has to find each one's end from
    // the bytes themselves. When the heads include everything, the result is empty.
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

DocResult<std::uint64_t> Doc::op_count_since(const Heads& heads) {
  const auto h = engine_heads(heads);
  PoisonLock::Exclusive hold(lock_);
  std::uint64_t ops = 0;
  // Op numbers include both ends: start_op 5 and max_op 9 give 9 - 5 + 1 = 5 ops. A change whose
  // max_op lies below its start_op adds nothing, and the test keeps that difference from being
  // taken.
  for (const auto& meta : doc_.get_changes_meta(h))
    if (meta.max_op >= meta.start_op) ops += meta.max_op - meta.start_op + 1;
  return ops;
}

DocResult<void> Doc::apply_encoded_changes(std::span<const std::uint8_t> changes) {
  PoisonLock::Exclusive hold(lock_);
  // No patches are read here, so the cursor is reset instead of moved along; the operations above
  // and below that return patches set it themselves before applying anything.
  doc_.reset_diff_cursor();
  auto applied = doc_.load_incremental(changes);
  if (!applied) return internal(applied.error());
  return {};
}

DocResult<std::vector<Patch>> Doc::apply_encoded_changes_with_patches(std::span<const std::uint8_t> changes) {
  PoisonLock::Exclusive hold(lock_);
  // The order matters as in merge_with_patches: set the cursor, apply, take the diff, and only
  // then look at the failure, so that the cursor also moves on when applying fails.
  doc_.update_diff_cursor();
  auto applied = doc_.load_incremental(changes);
  auto patches = doc_.diff_incremental();
  if (!applied) return internal(applied.error());
  return from_engine(patches);
}

std::vector<Patch> Doc::difference(const Heads& before, const Heads& after) {
  const auto b = engine_heads(before);
  const auto a = engine_heads(after);
  PoisonLock::Exclusive hold(lock_);
  // The starting state goes first; swapping the two would give the patches that lead back from
  // after to before.
  return from_engine(doc_.diff(b, a));
}

}  // namespace inkslate::plait::bridge
