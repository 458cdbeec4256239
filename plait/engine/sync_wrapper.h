#pragma once
// SyncWrapper: the sync protocol on an auto-committing document. It holds the document
// exclusively while it lives, so no transaction opens between AutoCommit::sync and its calls.

#include <optional>

#include "plait/engine/error.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/sync/message.h"
#include "plait/engine/sync_driver_state.h"
#include "strata/expected.h"

namespace plait {

class AutoCommit;

class SyncWrapper {
 public:
  explicit SyncWrapper(AutoCommit& doc) : doc_(doc) {}
  SyncWrapper(const SyncWrapper&) = delete;
  SyncWrapper& operator=(const SyncWrapper&) = delete;

  // The next message for the peer of state, or none when there is nothing to say.
  std::optional<sync::Message> generate_sync_message(sync::State& state);
  // Takes in a message; what it brings is logged into the document's patch log, except while
  // the document is isolated.
  strata::expected<void, PlaitError> receive_sync_message(sync::State& state, const sync::Message& message);
  strata::expected<void, PlaitError> receive_sync_message_log_patches(sync::State& state,
                                                                      const sync::Message& message,
                                                                      patches::PatchLog& log);

 private:
  AutoCommit& doc_;
};

}  // namespace plait
