/*
 * Forwards sync calls to the document inside an AutoCommit, closing any open transaction before
 * each one so that the drivers never read heads or load changes in the middle of a transaction.
 */
#include "plait/engine/sync_wrapper.h"

#include "plait/engine/autocommit.h"

namespace plait {

std::optional<sync::Message> SyncWrapper::generate_sync_message(sync::State& state) {
  doc_.ensure_transaction_closed();
  return doc_.doc_.generate_sync_message(state);
}

strata::expected<void, PlaitError> SyncWrapper::receive_sync_message(sync::State& state,
                                                                     const sync::Message& message) {
  doc_.ensure_transaction_closed();
  // A named local because it has to stay alive through the call below, whichever log arrival_log
  // picks.
  auto throwaway = patches::PatchLog::inactive();
  return doc_.doc_.receive_sync_message_log_patches(state, message, doc_.arrival_log(throwaway));
}

strata::expected<void, PlaitError> SyncWrapper::receive_sync_message_log_patches(sync::State& state,
                                                                                 const sync::Message& message,
                                                                                 patches::PatchLog& log) {
  doc_.ensure_transaction_closed();
  // The caller's log is used directly, without consulting arrival_log.
  return doc_.doc_.receive_sync_message_log_patches(state, message, log);
}

}  // namespace plait
