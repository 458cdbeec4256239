#pragma once
// SyncState: the engine's own sync-protocol state for one peer: the heads both sides are known
// to share (the only part that is saved) and what was learnt of the peer. A Document's
// generateSyncMessage and receiveSyncMessage take it. Copies share one state: a reset or a
// received message seen through one copy is seen through all. Any thread may use it; its own
// operations are serialised per state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "plait/bridge/sync_state.h"
#include "plait/decode_sync_state_error.h"
#include "plait/heads.h"
#include "strata/expected.h"

namespace inkslate::plait {

class SyncState {
 public:
  // Nothing shared, nothing known of the peer.
  SyncState();
  // A state saved by encode(); DecodeSyncStateError with the decoder's text otherwise ("not
  // enough input" for no bytes, the wrong-type text for a first byte other than 43).
  static strata::expected<SyncState, DecodeSyncStateError> decode(std::span<const std::uint8_t> bytes);

  // The heads the peer last reported; absent until it has, and again after reset().
  std::optional<Heads> theirHeads() const;
  // Forgets all learnt about the peer, keeping the shared heads.
  void reset();
  // 43, then the shared heads: what decode() takes back.
  std::vector<std::uint8_t> encode() const;

  // The bridge's state, which the Document's sync operations lock themselves.
  bridge::SyncState& bridgeState() const { return *state_; }

 private:
  explicit SyncState(std::shared_ptr<bridge::SyncState> state);

  std::shared_ptr<std::mutex> queue_;
  std::shared_ptr<bridge::SyncState> state_;
};

}  // namespace inkslate::plait
