#include "plait/engine/op_set2/change/batch_intake.h"

#include <algorithm>
#include <string>

#include "plait/engine/op_set2/change/batch_apply.h"
#include "plait/engine/op_set2/change/batch_canonical.h"

namespace plait::op_set2 {

namespace {

constexpr std::uint64_t kLargestCounter = 0xFFFFFFFFull;

class Intake {
 public:
  Intake(BatchDocument& doc, std::vector<BatchEvent>* events) : doc_(doc), events_(events) {}

  std::optional<BatchIntakeError> run(std::vector<storage::Change> changes) {
    // Actors left without a change go before any op is decoded against the table.
    doc_.remove_unused_actors();
    for (auto& c : changes) {
      if (!take(std::move(c).into_owned())) break;
    }
    if (!error_) drain();
    apply();
    return std::move(error_);
  }

 private:
  void fail(BatchIntakeError e) {
    if (!error_) error_ = std::move(e);
  }
  void invalid(const ChangeHash& change, std::string reason) {
    BatchIntakeError e;
    e.rejection = BatchRejection{change, std::move(reason)};
    fail(std::move(e));
  }

  bool known(const ChangeHash& h) const { return doc_.has_change(h) || batch_.contains(h); }
  std::uint64_t next_seq(const ActorId& a) const {
    return std::max(doc_.actor_change_count(a), batch_.last_seq(a)) + 1;
  }
  bool ready(const storage::Change& c) const {
    if (c.seq() != next_seq(c.actor())) return false;
    return std::all_of(c.dependencies().begin(), c.dependencies().end(),
                       [&](const ChangeHash& d) { return known(d); });
  }

  // Saves derive a change's start op from its dependencies, and op ids must be new.
  std::optional<std::string> start_op_fault(const storage::Change& c) const {
    std::uint64_t largest = 0;
    for (const ChangeHash& d : c.dependencies()) {
      auto m = batch_.max_op(d);
      if (!m) m = doc_.max_op(d);
      largest = std::max(largest, m.value_or(0));
    }
    if (c.num_ops() == 0) {
      if (c.start_op() != largest + 1) return "a change without ops not starting after its dependencies' ops";
      return std::nullopt;
    }
    if (c.start_op() <= largest) return "a change starting below its dependencies' ops";
    const std::uint64_t own = std::max(doc_.actor_max_op(c.actor()), batch_.actor_max_op(c.actor()));
    if (c.start_op() <= own) return "a change reusing its actor's op counters";
    return std::nullopt;
  }

  // False when the intake stops.
  bool take(storage::Change c) {
    const ChangeHash h = c.hash();
    if (known(h) || doc_.queue().contains(h)) return true;
    if (c.seq() <= doc_.actor_change_count(c.actor()) || batch_.has_actor_seq(c.actor(), c.seq()) ||
        doc_.queue().has_other_with_seq(c)) {
      BatchIntakeError e;
      e.kind = BatchIntakeError::Kind::DuplicateSeqNumber;
      e.seq = c.seq();
      e.actor = c.actor();
      fail(std::move(e));
      return false;
    }
    if (!c.verified()) {
      std::uint64_t count = 0;
      auto verified = std::move(c).verify_ops(count);
      if (!verified) {
        invalid(h, verified.error().to_string());
        return false;
      }
      c = std::move(*verified);
    }
    // Op counters are 32 bits and a local op takes the one after the largest: a change whose
    // ops reach the largest would leave the document unable to take another local write.
    if (c.num_ops() > 0 && c.max_op() >= kLargestCounter) {
      invalid(h, "a change leaving no op counter for later changes");
      return false;
    }
    // The check decodes the ops once and a ready change is applied from them: decoding a
    // rewording again cost an eighth of its intake. The apply takes the records over, so none
    // outlive it; a queued change keeps only its bytes.
    std::optional<std::vector<ChangeOp>> decoded;
    if (auto why = non_canonical_reason(c, &decoded)) {
      invalid(h, *why);
      return false;
    }
    if (!ready(c)) {
      if (doc_.queue().push(std::move(c))) return true;
      BatchIntakeError e;
      e.kind = BatchIntakeError::Kind::MissingDeps;
      fail(std::move(e));
      return false;
    }
    return push(std::move(c), std::move(decoded));
  }

  // Pushes a ready change; the queued changes it unblocks wait for the drain.
  bool push(storage::Change c, std::optional<std::vector<ChangeOp>> decoded) {
    if (auto why = start_op_fault(c)) {
      invalid(c.hash(), *why);
      return false;
    }
    doc_.queue().note_dependants(c);
    batch_.push(std::move(c), std::move(decoded));
    return true;
  }

  // Takes the ready queued change in the lowest slot until none is ready.
  void drain() {
    ChangeQueue& queue = doc_.queue();
    while (auto h = queue.next_candidate()) {
      const storage::Change* queued = queue.find(*h);
      if (!ready(*queued)) continue;
      storage::Change next = *queue.take(*h);
      if (auto why = start_op_fault(next)) {
        invalid(*h, *why);
        continue;
      }
      queue.note_dependants(next);
      batch_.push(std::move(next));
    }
  }

  void apply() {
    const ActorTableHooks hooks{
        [this](std::span<const ActorId> added) { doc_.insert_actors(added); },
        [this](std::size_t idx) { doc_.remove_actor(idx); }};
    while (!batch_.empty()) {
      auto rejected = batch_.apply_ops(doc_.op_set(), events_, hooks);
      if (!rejected) {
        for (const auto& c : batch_.changes()) doc_.add_to_history(c);
        return;
      }
      invalid(rejected->change, rejected->reason);
      batch_.remove_with_dependants(rejected->change);
    }
  }

  BatchDocument& doc_;
  std::vector<BatchEvent>* events_;
  BatchApply batch_;
  std::optional<BatchIntakeError> error_;
};

}  // namespace

std::optional<BatchIntakeError> apply_changes(BatchDocument& doc,
                                              std::vector<storage::Change> changes,
                                              std::vector<BatchEvent>* events) {
  return Intake(doc, events).run(std::move(changes));
}

}  // namespace plait::op_set2
