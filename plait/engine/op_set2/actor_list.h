#pragma once
// ActorList: the actors of a document's table in the order they arrived, in storage that patch
// logs may share. A new actor is appended in place, so what a sharer holds (a prefix, up to the
// length it saw) stays as it was; any other change swaps in new storage. A copy owns new
// storage, and a sharer never writes.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "plait/engine/actor_id.h"

namespace plait::op_set2 {

class ActorList {
 public:
  ActorList() : v_(std::make_shared<std::vector<ActorId>>()) {}
  ActorList(const ActorList& other) : v_(std::make_shared<std::vector<ActorId>>(*other.v_)) {}
  ActorList& operator=(const ActorList& other) {
    if (this != &other) v_ = std::make_shared<std::vector<ActorId>>(*other.v_);
    return *this;
  }
  // The moved-from list is left empty, with storage of its own.
  ActorList(ActorList&& other) : v_(std::exchange(other.v_, std::make_shared<std::vector<ActorId>>())) {}
  ActorList& operator=(ActorList&& other) {
    if (this != &other) v_ = std::exchange(other.v_, std::make_shared<std::vector<ActorId>>());
    return *this;
  }

  const std::vector<ActorId>& get() const { return *v_; }
  std::shared_ptr<const std::vector<ActorId>> share() const { return v_; }

  void append(std::span<const ActorId> added) { v_->insert(v_->end(), added.begin(), added.end()); }
  void replace(std::vector<ActorId> actors) { v_ = std::make_shared<std::vector<ActorId>>(std::move(actors)); }

 private:
  std::shared_ptr<std::vector<ActorId>> v_;
};

}  // namespace plait::op_set2
