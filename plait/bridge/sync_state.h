#pragma once
// SyncState: the engine's sync-protocol state for one peer, behind its own read/write lock.
// A Doc's sync operations take the Doc's lock first and this one after it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plait/bridge/decode_sync_state_error.h"
#include "plait/bridge/poison_lock.h"
#include "plait/change_hash.h"
#include "plait/engine/sync_driver_state.h"
#include "strata/expected.h"

namespace inkslate::plait::bridge {

class SyncState {
 public:
  // A fresh state: nothing shared, nothing known of the peer.
  static std::shared_ptr<SyncState> new_();
  // A state saved by encode(); the decoder's text on failure ("not enough input", the
  // wrong-type text for a first byte other than 43).
  static strata::expected<std::shared_ptr<SyncState>, DecodeSyncStateError> decode(
      std::span<const std::uint8_t> bytes);

  // 43, then the shared heads (count and hashes): nothing else is kept.
  std::vector<std::uint8_t> encode();
  // Forgets all learnt about the peer, keeping the shared heads.
  void reset();
  // The heads the peer last reported, in the engine's order; absent until it has.
  std::optional<std::vector<ChangeHash>> their_heads();

  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

 private:
  friend class Doc;
  explicit SyncState(::plait::sync::State s) : state_(std::move(s)) {}

  PoisonLock lock_;
  ::plait::sync::State state_;
};

}  // namespace inkslate::plait::bridge
