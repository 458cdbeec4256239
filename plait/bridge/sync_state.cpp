/*
 * Guards the engine's sync state with its lock: encode and their_heads hold it shared, reset holds
 * it exclusively. Both factories build the object through the private constructor, which
 * make_shared could not reach.
 */
#include "plait/bridge/sync_state.h"

#include "plait/bridge/change_hash.h"

namespace inkslate::plait::bridge {

std::shared_ptr<SyncState> SyncState::new_() {
  return std::shared_ptr<SyncState>(new SyncState(::plait::sync::State{}));
}

strata::expected<std::shared_ptr<SyncState>, DecodeSyncStateError> SyncState::decode(
    std::span<const std::uint8_t> bytes) {
  auto s = ::plait::sync::State::decode(bytes);
  if (!s) return strata::unexpected(DecodeSyncStateError{DecodeSyncStateError::Kind::Internal, s.error().to_string()});
  return std::shared_ptr<SyncState>(new SyncState(std::move(*s)));
}

std::vector<std::uint8_t> SyncState::encode() {
  PoisonLock::Shared hold(lock_);
  return state_.encode();
}

void SyncState::reset() {
  PoisonLock::Exclusive hold(lock_);
  // The encoding holds only the shared heads, so a round trip through it drops the rest. This
  // calls the engine state's encode, since the method above would wait for the lock already held
  // here.
  auto fresh = ::plait::sync::State::decode(state_.encode());
  STRATA_CHECK(fresh.has_value(), "a sync state did not decode its own encoding");
  state_ = std::move(*fresh);
}

std::optional<std::vector<ChangeHash>> SyncState::their_heads() {
  PoisonLock::Shared hold(lock_);
  // No report gives nullopt; a report of no heads gives an empty vector.
  if (!state_.their_heads) return std::nullopt;
  std::vector<ChangeHash> out;
  out.reserve(state_.their_heads->size());
  for (const auto& h : *state_.their_heads) out.push_back(from_engine(h));
  return out;
}

}  // namespace inkslate::plait::bridge
