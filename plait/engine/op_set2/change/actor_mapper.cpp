/*
 * Numbering goes in phases: marking flags table indexes and notes them in touched_, finish ranks
 * the flagged ones and fills index_, and local then translates. A reset must come between changes,
 * since finish leaves its flags and numbers standing.
 */
#include "plait/engine/op_set2/change/actor_mapper.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::op_set2 {

void ActorMapper::reset(std::size_t num_actors) {
  // Only the entries of the last change are cleared, so a collector resetting per change does
  // not pay for the whole table each time.
  if (used_.size() != num_actors) {
    used_.assign(num_actors, false);
    index_.assign(num_actors, std::nullopt);
  } else {
    for (std::size_t a : touched_) {
      used_[a] = false;
      index_[a].reset();
    }
  }
  touched_.clear();
  others_.clear();
}

void ActorMapper::mark(std::size_t actor) {
  STRATA_CHECK(actor < used_.size(), "an op's actor is in the actor table");
  if (!used_[actor]) {
    used_[actor] = true;
    touched_.push_back(actor);
  }
}

void ActorMapper::mark_op(const OpFields& op) {
  if (!op.obj.is_root()) mark(op.obj.id.actor);
  if (const auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head()) mark(e->id.actor);
  for (const auto& p : op.pred) mark(p.actor);
}

void ActorMapper::finish(std::size_t own) {
  STRATA_CHECK(own < used_.size(), "the change's actor is in the actor table");
  index_[own] = 0;
  // The change's own actor is unflagged so the loop below does not number it again. If no op
  // marked it, it joins touched_ here, or the next reset would leave its number behind.
  if (used_[own]) used_[own] = false;
  else touched_.push_back(own);
  std::vector<std::size_t> flagged;
  for (std::size_t a : touched_)
    if (used_[a]) flagged.push_back(a);
  std::sort(flagged.begin(), flagged.end(),
            [&](std::size_t a, std::size_t b) { return order_.rank(static_cast<std::uint32_t>(a)) < order_.rank(static_cast<std::uint32_t>(b)); });
  for (std::size_t a : flagged) {
    others_.push_back(a);
    // The size is read after the push, so numbers start at 1, 0 being taken. With own 4 and 2 and
    // 7 flagged, 7 ranking first, 7 gets 1 and 2 gets 2.
    index_[a] = static_cast<std::uint32_t>(others_.size());
  }
}

std::uint32_t ActorMapper::local(std::size_t actor) const {
  STRATA_CHECK(actor < index_.size() && index_[actor].has_value(), "every actor of a change is numbered");
  return *index_[actor];
}

}  // namespace plait::op_set2
