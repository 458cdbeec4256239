#pragma once
// The sync drivers: generating the next message for a peer and taking in the peer's message,
// with one sync::State per peer. A message tells the peer our heads, the hashes we know we
// lack, Bloom filters over what we have since the heads we last shared, and the changes we
// believe it lacks. The exchange stops by itself once both sides hold the same heads.
//
// A peer may ask for a change we do not hold either (both wait for the same missing
// dependency); such hashes are left out, so the rest of the exchange still goes ahead.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/error.h"
#include "plait/engine/sync/message.h"
#include "plait/engine/sync_driver_state.h"

namespace plait {

// What the drivers need of a document.
class SyncDriverDocument {
 public:
  virtual ~SyncDriverDocument() = default;

  virtual std::vector<ChangeHash> heads() const = 0;  // ascending
  // Hashes named by the queue's changes or by heads that the graph lacks, ascending.
  virtual std::vector<ChangeHash> get_missing_deps(std::span<const ChangeHash> heads) const = 0;
  virtual bool has_change(const ChangeHash& hash) const = 0;
  // Every change not covered by the heads (unknown heads ignored), in the graph's order.
  virtual std::vector<ChangeHash> hashes_since(std::span<const ChangeHash> heads) const = 0;
  virtual std::vector<ChangeHash> parents_of_hash(const ChangeHash& hash) const = 0;
  // Drops from hashes every head and every ancestor of one.
  virtual void remove_ancestors(std::set<ChangeHash>& hashes,
                                std::span<const ChangeHash> heads) const = 0;
  // The bytes of each change, in order; none when one cannot be assembled.
  virtual std::optional<std::vector<std::vector<std::uint8_t>>> changes_for_hashes(
      std::span<const ChangeHash> hashes) = 0;
  // The whole document, compressed, with its queued changes after it.
  virtual std::vector<std::uint8_t> save_for_sync() = 0;
};

// Loads received bytes (change chunks or a whole document) into the document.
using SyncLoad = std::function<std::optional<PlaitError>(std::span<const std::uint8_t>)>;

// The next message for the peer of state, or none when there is nothing to say.
std::optional<sync::Message> generate_sync_message(SyncDriverDocument& doc, sync::State& state);

// Takes in a message from the peer of state; fails only when loading its changes fails.
std::optional<PlaitError> receive_sync_message(SyncDriverDocument& doc, sync::State& state,
                                               const sync::Message& message, const SyncLoad& load);

// The hashes of queued changes' dependencies and of heads that the graph lacks, leaving out
// the queued changes themselves; ascending.
std::vector<ChangeHash> missing_deps(
    const std::vector<std::pair<ChangeHash, std::vector<ChangeHash>>>& queued,
    std::span<const ChangeHash> heads, const std::function<bool(const ChangeHash&)>& in_graph);

}  // namespace plait
