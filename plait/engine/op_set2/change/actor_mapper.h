#pragma once
// ActorMapper: numbers the actors of one change. The change's own actor is 0; every other
// actor its ops refer to gets 1, 2, ... in the byte order of the actors (the document's rank
// order; index order when the table is in byte order, as a loaded one is).

#include <cstdint>
#include <optional>
#include <vector>

#include "plait/engine/op_set2/op_record.h"

namespace plait::op_set2 {

class ActorMapper {
 public:
  explicit ActorMapper(std::size_t num_actors = 0) { reset(num_actors); }
  // Forgets every flag and number; the table may have grown.
  void reset(std::size_t num_actors);
  // The document's order of actors; kept across resets.
  void set_order(IdOrder order) { order_ = order; }
  // The object's actor (not for the root), the key element's (not for the head) and every
  // predecessor's; not the op's own.
  void mark_op(const OpFields& op);
  void mark(std::size_t actor);
  void finish(std::size_t own);
  // The change-local index of a numbered actor.
  std::uint32_t local(std::size_t actor) const;
  OpId local(OpId id) const { return OpId{id.counter, local(id.actor)}; }
  // Document indices of the other actors, in change-local order.
  const std::vector<std::size_t>& others() const { return others_; }

 private:
  IdOrder order_ = IdOrder::by_index();
  std::vector<bool> used_;
  std::vector<std::optional<std::uint32_t>> index_;
  std::vector<std::size_t> touched_;
  std::vector<std::size_t> others_;
};

}  // namespace plait::op_set2
