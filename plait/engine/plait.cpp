/*
 * Keeps a document's op set, change graph, heads and own actor in step while actors come and go
 * and changes are recorded. The op set and the graph number actors alike, so insertions and
 * removals are made in both. transaction_args() turns the current or given heads into the deps,
 * sequence number, first op and actor of a new transaction. A finished change comes back through
 * add_to_history(), which puts it into the graph before recorded() updates what depends on it.
 */
#include "plait/engine/plait.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

#include "plait/engine/storage/trace.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "plait/engine/transaction/transaction_inner.h"
#include "strata/check.h"

namespace plait {

Plait::Plait(TextEncoding encoding) : op_set_(encoding), actor_(ActorId::random()) {}

std::optional<std::size_t> Plait::find_actor(const ActorId& actor) const { return op_set_.find_actor(actor); }

Plait& Plait::set_actor(ActorId actor) {
  if (auto i = find_actor(actor)) {
    actor_ = *i;
  } else {
    // An actor not in the table is held by id; get_actor_index() adds it later and switches to the
    // index.
    actor_ = std::move(actor);
  }
  return *this;
}

const ActorId& Plait::get_actor() const {
  if (const auto* idx = std::get_if<std::size_t>(&actor_)) return op_set_.get_actor(*idx);
  return std::get<ActorId>(actor_);
}

std::size_t Plait::get_actor_index() {
  if (const auto* idx = std::get_if<std::size_t>(&actor_)) return *idx;
  ActorId id = std::get<ActorId>(actor_);
  const std::size_t i = insert_actor(id);
  actor_ = i;
  return i;
}

std::size_t Plait::insert_actor(const ActorId& actor) {
  // A known actor keeps its index, so the graph never gets a second slot for it.
  if (auto i = find_actor(actor)) return *i;
  const std::size_t p = op_set_.add_actor(actor);
  change_graph_.insert_actor(p);
  return p;
}

void Plait::insert_actors(std::span<const ActorId> added) {
  // The graph then grows until the two counts match, however many actors the op set took in.
  op_set_.insert_actors(added);
  while (change_graph_.num_actors() < op_set_.actors().size()) change_graph_.insert_actor(change_graph_.num_actors());
}

void Plait::remove_actor(std::size_t r) {
  STRATA_CHECK(r < op_set_.actors().size(), "actor index beyond the table");
  // An own actor at index 3 moves to 2 when 1 is removed, stays when 5 is, and goes back to being
  // held by id when 3 itself is.
  if (auto* idx = std::get_if<std::size_t>(&actor_)) {
    if (*idx == r) {
      // This must come before the op set's removal, after which r no longer names this actor.
      actor_ = op_set_.get_actor(r);
    } else if (*idx > r) {
      --*idx;
    }
  }
  op_set_.remove_actor(r);
  change_graph_.remove_actor(r);
}

void Plait::remove_unused_actors(bool check) {
  // Only reports; the removal below goes ahead either way.
  if (check) check_unused_actors(false);
  if (change_graph_.actors_without_changes() == 0) return;
  // Removing an actor renumbers only those above it, so one downward pass visits each once.
  for (std::size_t a = change_graph_.num_actors(); a-- > 0;) {
    if (change_graph_.seq_count(a) == 0) remove_actor(a);
  }
}

void Plait::check_unused_actors(bool stop) const {
  const std::size_t graph = change_graph_.num_actors();
  const std::size_t ops = op_set_.actors().size();
  // With 5 actors in both tables and 1 of them without changes, 4 differs from 5 and the report is
  // made.
  if (graph - change_graph_.actors_without_changes() == ops) return;
  std::vector<std::size_t> unused;
  for (std::size_t a = 0; a < graph; ++a) {
    if (change_graph_.seq_count(a) == 0) unused.push_back(a);
  }
  std::ostringstream out;
  out << "PLAIT :: unused actor found when none expected\n";
  out << " :: ops=" << ops << "\n";
  out << " :: graph=" << graph << "\n";
  out << " :: unused=[";
  for (std::size_t i = 0; i < unused.size(); ++i) out << (i ? ", " : "") << unused[i];
  out << "]\n :: actors=[";
  for (std::size_t i = 0; i < ops; ++i) out << (i ? ", " : "") << op_set_.actors()[i].debug();
  out << "]\n";
  // A library keeps off standard output: the report goes to the trace sink, and to standard
  // error only when the process is about to stop on it.
  storage::trace("unused actor found when none expected", out.str());
  if (stop) std::fputs(out.str().c_str(), stderr);
  STRATA_CHECK(!stop, "an actor without changes in the document");
}

void Plait::add_to_history(const storage::Change& change, std::uint64_t num_ops) {
  const auto a = find_actor(change.actor());
  STRATA_CHECK(a.has_value(), "change of an actor outside the table");
  add_to_history(change, num_ops, *a);
}

void Plait::add_to_history(const storage::Change& change, std::uint64_t num_ops, std::size_t actor) {
  auto added = change_graph_.add_change(change, actor);
  // A change the graph does not take stops the process before max_op_ or the heads have moved.
  STRATA_CHECK(!added.has_value(), "change recorded before its dependencies");
  recorded(change, num_ops);
}

void Plait::add_to_history(const storage::Change& change, std::uint64_t num_ops, std::size_t actor,
                           std::span<const NodeIdx> dep_nodes) {
  change_graph_.add_new_change(change, actor, dep_nodes);
  recorded(change, num_ops);
}

// A change of 3 ops starting at 10 ends at op 12, which raises max_op_ only if it was lower.
void Plait::recorded(const storage::Change& change, std::uint64_t num_ops) {
  // A change without ops leaves max_op as it is.
  if (num_ops > 0) max_op_ = std::max(max_op_, change.start_op() + num_ops - 1);
  heads_.replace(change.dependencies(), change.hash());
  // The change just added is taken to be the graph's last node, so nothing may be added to the
  // graph between add_change and this call.
  recent_bytes_.add(static_cast<std::uint32_t>(change_graph_.len() - 1), change.bytes());
  // Kept past the small changes after it (typing into a paste before it is sent).
  if (change.verified() && change.bytes().size() > change::Change::kCompressAbove)
    newest_change_ = storage::Change(change).into_owned();
}

bool Plait::has_our_changes(std::span<const ChangeHash> shared_heads) const {
  const auto heads = get_heads();
  // Compares element by element, so shared_heads must be in the sorted order get_heads() gives;
  // the same hashes in another order count as different.
  return std::equal(heads.begin(), heads.end(), shared_heads.begin(), shared_heads.end());
}

std::vector<ChangeHash> Plait::get_heads() const {
  return heads_.sorted();
}

std::optional<ChangeHash> Plait::hash_for_opid(const ExId& id) const {
  if (id.is_root()) return std::nullopt;
  auto op = exid_to_opid(id);
  if (!op) return std::nullopt;
  return change_graph_.hash_for_opid(op->counter, op->actor);
}

TransactionArgs Plait::transaction_args(const std::optional<std::vector<ChangeHash>>& heads) {
  TransactionArgs args;
  // Taking the index may add the document's actor to the table, so even asking for arguments can
  // change the document.
  std::size_t a = get_actor_index();
  if (!heads) {
    // Into the room the thread's last transaction left: a keystroke's transaction allocates
    // nothing for its deps.
    args.deps = transaction::TransactionInner::spare_deps();
    args.deps.assign(heads_.sorted().begin(), heads_.sorted().end());
    const std::uint64_t k = change_graph_.seq_count(a);
    // The actor's latest change is made a dep even when it is no longer a head. If k is 4 and
    // change 4 is not among the heads, its hash goes after them and the new change gets seq 5.
    if (k >= 1) {
      auto latest = change_graph_.hash_for_actor_seq(a, k);
      STRATA_CHECK(latest.has_value(), "an actor's latest change is not in the graph");
      if (std::find(args.deps.begin(), args.deps.end(), *latest) == args.deps.end()) {
        args.deps.push_back(*latest);
      }
    }
    args.seq = k + 1;
  } else {
    args.deps = *heads;
    Clock clock = change_graph_.clock_for_heads(*heads);
    // An actor whose latest change lies outside the heads cannot extend them: each such
    // transaction uses the next actor derived from the document's own.
    const ActorId own = get_actor();
    for (std::uint64_t n = 1;; ++n) {
      const std::uint64_t k = change_graph_.seq_count(a);
      // An actor without changes has nothing outside the heads and can be used at once.
      if (k == 0) break;
      auto latest = change_graph_.hash_for_actor_seq(a, k);
      STRATA_CHECK(latest.has_value(), "an actor's latest change is not in the graph");
      auto node = change_graph_.node_for_hash(*latest);
      STRATA_CHECK(node.has_value(), "an actor's latest change is not in the graph");
      // If the actor's latest change reaches op 20 and the clock at the heads gives 12, the heads
      // miss it and another actor is tried; at 20 this one will do.
      if (change_graph_.max_op(*node) <= clock.get(a)) break;
      // Derived from own each time, not from the previous try. An actor derived earlier is found
      // again and tested like the first, and actor_ is not changed.
      a = insert_actor(own.derive(n));
      // Made again because the graph may have gained an actor since the last clock.
      clock = change_graph_.clock_for_heads(*heads);
    }
    clock.cover_actor(a);
    args.scope = std::move(clock);
    args.seq = change_graph_.seq_count(a) + 1;
  }
  // Keeps the addition below from wrapping round to 0.
  STRATA_CHECK(max_op_ < std::numeric_limits<std::uint64_t>::max(), "op counter overflow");
  // Counts on from the whole document's highest op even when older heads are given, so new ops
  // stay above those the heads do not cover.
  args.start_op = max_op_ + 1;
  args.actor_index = a;
  return args;
}

transaction::Transaction Plait::transaction() { return transaction_log_patches(patches::PatchLog::inactive()); }

transaction::Transaction Plait::transaction_log_patches(patches::PatchLog log) {
  auto args = transaction_args();
  return transaction::Transaction(*this, std::move(args), std::move(log));
}

transaction::Transaction Plait::transaction_at(patches::PatchLog log, const std::vector<ChangeHash>& heads) {
  auto args = transaction_args(heads);
  return transaction::Transaction(*this, std::move(args), std::move(log));
}

ChangeHash Plait::empty_commit(CommitOptions options) {
  // Built on the current heads, so the change has them all as deps and takes a sequence number
  // although no op was added.
  transaction::TransactionInner inner(transaction_args());
  return std::move(inner).commit_impl(*this, std::move(options.message), options.time);
}

void Plait::dump() const {
  op_set_.dump(std::cout);
  std::cout << std::flush;
}

}  // namespace plait
