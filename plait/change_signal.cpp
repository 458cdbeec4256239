/*
 * Keeps slots in a shared state under a mutex, keyed by a rising id so that map order is
 * connection order. Sending copies the slots under the lock and runs them after releasing it.
 */
#include "plait/change_signal.h"

#include <vector>

namespace inkslate::plait {

Subscription ChangeSignal::connect(std::function<void()> slot) {
  auto entry = std::make_shared<Slot>(std::move(slot));
  std::uint64_t id;
  {
    std::lock_guard guard(state_->mutex);
    id = state_->next++;
    state_->slots.emplace(id, entry);
  }
  // Held weakly, so a subscription can outlive the signal.
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id, entry] {
    // Cleared before the erase, so a send that has already copied this slot skips it.
    entry->connected.store(false);
    if (auto state = weak.lock()) {
      std::lock_guard guard(state->mutex);
      state->slots.erase(id);
    }
  });
}

void ChangeSignal::send() const {
  std::vector<std::shared_ptr<Slot>> current;
  {
    std::lock_guard guard(state_->mutex);
    current.reserve(state_->slots.size());
    for (const auto& [id, slot] : state_->slots) current.push_back(slot);
  }
  for (const auto& slot : current)
    if (slot->connected.load()) slot->run();
}

}  // namespace inkslate::plait
