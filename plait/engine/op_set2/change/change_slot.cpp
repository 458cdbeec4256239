/*
 * Gathers one change's ops and turns them, once, into encoded columns plus the actors they name.
 * put files an op by its distance from the start op, in the list or in the writer, and only
 * remembers a duplicate; finish reports it, along with gaps, and then encodes. finish also closes
 * the slot, so an op put later is dropped.
 */
#include "plait/engine/op_set2/change/change_slot.h"

#include "plait/engine/op_set2/change/change_writer.h"
#include "strata/check.h"

namespace plait::op_set2 {

using change_collector::Error;

ChangeSlot::ChangeSlot(std::uint32_t actor, std::uint64_t seq, std::uint64_t start_op, std::uint64_t room,
                       std::size_t meta_index)
    : actor_(actor), seq_(seq), start_op_(start_op), room_(room), meta_index_(meta_index) {
  if (room <= kMaxListedOps) list_.resize(room);
  else writer_ = std::make_unique<ChangeOpWriter>(room);
}

void ChangeSlot::put(ChangeOp op) {
  if (taken_) return;
  // Testing the lower bound first keeps the subtraction from wrapping. With start op 5 and room 3,
  // counters 5 to 7 pass and get indexes 0 to 2.
  STRATA_CHECK(op.id.counter >= start_op_ && op.id.counter - start_op_ < room_, "an op is routed into its range");
  const std::uint64_t index = op.id.counter - start_op_;
  if (writer_) {
    if (!writer_->put(index, std::move(op))) duplicate_ = true;
    return;
  }
  if (list_[index]) {
    duplicate_ = true;
    return;
  }
  list_[index] = std::move(op);
}

strata::expected<FinishedSlot, Error> ChangeSlot::finish(const ChangeMeta& meta, ActorMapper& mapper,
                                                         const std::vector<ActorId>& actors) {
  if (taken_) return strata::unexpected(Error::invalid_state());
  taken_ = true;
  if (duplicate_) return strata::unexpected(Error::duplicate_op());
  STRATA_CHECK(meta.actor < actors.size(), "the change's actor is in the table");
  FinishedSlot out;
  out.own = actors[meta.actor];
  std::vector<std::size_t> others;
  if (writer_) {
    auto r = writer_->finish(meta.actor, mapper, actors.size());
    writer_.reset();
    // A gap inside a large change is an error, as it is in a small one.
    if (!r.complete) return strata::unexpected(Error::missing_ops());
    out.first_counter = r.first_counter;
    out.cols = r.cols;
    out.column_bytes = std::move(r.bytes);
    out.num_ops = r.appended;
    others = std::move(r.others);
  } else {
    // With start op 5 and room 4, ops 6, 7 and 8 give a first counter of 6, while 6 and 8 alone
    // fail. With room 0 the list is empty and the change has no ops.
    std::size_t first = 0;
    while (first < list_.size() && !list_[first]) ++first;
    if (first == list_.size() && room_ != 0) return strata::unexpected(Error::missing_ops());
    for (std::size_t i = first; i < list_.size(); ++i)
      if (!list_[i]) return strata::unexpected(Error::missing_ops());
    // The mapper is shared between slots, hence the reset. The ops are marked before it numbers
    // the actors, and to_stored_op needs those numbers.
    mapper.reset(actors.size());
    for (std::size_t i = first; i < list_.size(); ++i) mapper.mark_op(*list_[i]);
    mapper.finish(meta.actor);
    std::vector<storage::StoredOp> stored;
    stored.reserve(list_.size() - first);
    for (std::size_t i = first; i < list_.size(); ++i) stored.push_back(to_stored_op(*list_[i], mapper));
    if (!stored.empty()) {
      out.first_counter = list_[first]->id.counter;
      out.cols = storage::encode_change_op_columns(stored, out.column_bytes);
    }
    out.num_ops = stored.size();
    others = mapper.others();
    list_.clear();
  }
  for (std::size_t a : others) out.others.push_back(actors[a]);
  return out;
}

}  // namespace plait::op_set2
