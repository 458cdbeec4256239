#pragma once
// sync::State: what one side of a sync conversation knows about one peer. Only the shared
// heads are saved; a decoded state starts the conversation again from them.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/sync/message.h"
#include "plait/engine/sync/state.h"
#include "strata/expected.h"

namespace plait::sync {

struct State {
  std::vector<ChangeHash> shared_heads;    // heads both sides are known to have
  std::vector<ChangeHash> last_sent_heads;  // our heads when we last sent a message
  std::optional<std::vector<ChangeHash>> their_heads;
  std::optional<std::vector<ChangeHash>> their_need;
  std::optional<std::vector<Have>> their_have;
  std::optional<std::vector<Capability>> their_capabilities;
  std::set<ChangeHash> sent_hashes;  // sent and not yet acknowledged by the peer's heads
  bool in_flight = false;            // sent, and nothing received since
  bool have_responded = false;       // this state has sent a message

  std::vector<std::uint8_t> encode() const { return encode_state(shared_heads); }
  static strata::expected<State, StateDecodeError> decode(std::span<const std::uint8_t> bytes) {
    auto heads = decode_state(bytes);
    if (!heads) return strata::unexpected(heads.error());
    State s;
    s.shared_heads = std::move(*heads);
    s.their_have = std::vector<Have>{};
    return s;
  }
};

}  // namespace plait::sync
