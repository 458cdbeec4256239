/*
 * Wraps the bridge's sync state so that copies share both the state and the mutex held while
 * reading, resetting or encoding it.
 */
#include "plait/sync_state.h"

#include "plait/wrapped_errors.h"

namespace inkslate::plait {

SyncState::SyncState() : SyncState(bridge::SyncState::new_()) {}

// Each call makes a new mutex, so a bridge state wrapped twice would have two locks that do not
// exclude each other.
SyncState::SyncState(std::shared_ptr<bridge::SyncState> state)
    : queue_(std::make_shared<std::mutex>()), state_(std::move(state)) {}

strata::expected<SyncState, DecodeSyncStateError> SyncState::decode(std::span<const std::uint8_t> bytes) {
  auto state = wrappedErrors(bridge::SyncState::decode(bytes));
  if (!state) return strata::unexpected(std::move(state).error());
  return SyncState(std::move(*state));
}

std::optional<Heads> SyncState::theirHeads() const {
  std::lock_guard hold(*queue_);
  auto heads = state_->their_heads();
  if (!heads) return std::nullopt;
  // An empty list from the bridge gives empty Heads, which differs from nullopt.
  return Heads(heads->begin(), heads->end());
}

void SyncState::reset() {
  std::lock_guard hold(*queue_);
  state_->reset();
}

std::vector<std::uint8_t> SyncState::encode() const {
  std::lock_guard hold(*queue_);
  return state_->encode();
}

}  // namespace inkslate::plait
