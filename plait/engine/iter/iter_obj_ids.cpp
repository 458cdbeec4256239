#include "plait/engine/iter/iter_obj_ids.h"

#include <algorithm>

namespace plait::iter {

namespace {

// Refills an exhausted run from its column; false when the column has ended.
template <class Iter, class Run>
bool refill(Iter& it, std::optional<Run>& run) {
  while (!run || run->count == 0) {
    run = it.next_run();
    if (!run) return false;
  }
  return true;
}

}  // namespace

IterObjIds::IterObjIds(const op_set2::Columns& cols)
    : actor_(cols.obj_actor.iter()), ctr_(cols.obj_ctr.iter()), done_(false) {}

std::optional<ObjStretch> IterObjIds::next() {
  if (done_) return std::nullopt;
  const bool has_actor = refill(actor_, actor_run_);
  const bool has_ctr = refill(ctr_, ctr_run_);
  if (!has_actor || !has_ctr) {
    done_ = true;
    return std::nullopt;
  }
  const auto& actor = actor_run_->value;
  const auto& ctr = ctr_run_->value;
  ObjId obj;
  if (actor.has_value() != ctr.has_value() || (ctr && *ctr > 0xFFFFFFFFull)) {
    done_ = true;
    return std::nullopt;
  }
  // A counter of 0 names no op: the root, as the rows' own reader takes it.
  if (actor && *ctr != 0) obj = ObjId{OpId{static_cast<std::uint32_t>(*ctr), actor->value}};
  const std::uint64_t n = std::min(actor_run_->count, ctr_run_->count);
  actor_run_->count -= n;
  ctr_run_->count -= n;
  const ObjStretch out{obj, pos_, pos_ + n};
  pos_ += n;
  return out;
}

}  // namespace plait::iter
