// The Doc's side of the engine's sync protocol: the Doc's lock first, then the state's.
#include "plait/bridge/doc.h"
#include "plait/bridge/doc_run.h"
#include "plait/bridge/patch.h"

namespace inkslate::plait::bridge {

// Needs both locks exclusively, since the engine works on the document and on the peer's state
// together. Nullopt means there is no message to send.
std::optional<Doc::Bytes> Doc::generate_sync_message(SyncState& state) {
  PoisonLock::Exclusive hold(lock_);
  PoisonLock::Exclusive hold_state(state.lock_);
  auto sync = doc_.sync();
  auto msg = sync.generate_sync_message(state.state_);
  if (!msg) return std::nullopt;
  return msg->encode();
}

strata::expected<void, ReceiveSyncError> Doc::receive_sync_message(SyncState& state,
                                                                   std::span<const std::uint8_t> msg) {
  // Decoding comes before both locks, so malformed bytes leave the document and the state
  // untouched.
  auto decoded = ::plait::sync::Message::decode(msg);
  if (!decoded) return strata::unexpected(ReceiveSyncError::invalidMessage());
  PoisonLock::Exclusive hold(lock_);
  PoisonLock::Exclusive hold_state(state.lock_);
  auto sync = doc_.sync();
  auto received = sync.receive_sync_message(state.state_, *decoded);
  if (!received) return strata::unexpected(ReceiveSyncError::internal(received.error()));
  return {};
}

strata::expected<std::vector<Patch>, ReceiveSyncError> Doc::receive_sync_message_with_patches(
    SyncState& state, std::span<const std::uint8_t> msg) {
  auto decoded = ::plait::sync::Message::decode(msg);
  if (!decoded) return strata::unexpected(ReceiveSyncError::invalidMessage());
  PoisonLock::Exclusive hold(lock_);
  // Moves the diff's starting point to the present, so the patches below leave out earlier edits.
  // It must run before the message is applied.
  doc_.update_diff_cursor();
  // The lambda's scope releases the state's lock before the diff, while the document's lock stays
  // held so no other write can slip into the patches.
  auto received = [&] {
    PoisonLock::Exclusive hold_state(state.lock_);
    auto sync = doc_.sync();
    return sync.receive_sync_message(state.state_, *decoded);
  }();
  // Runs before the error check, so the diff is taken even when receiving failed; its patches are
  // then dropped.
  auto patches = doc_.diff_incremental();
  if (!received) return strata::unexpected(ReceiveSyncError::internal(received.error()));
  return from_engine(patches);
}

}  // namespace inkslate::plait::bridge
