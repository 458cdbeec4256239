#pragma once
// Change: the record of one change of a document's history, as the document's change lookup
// answers it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plait/actor_id.h"
#include "plait/change_hash.h"
#include "plait/date.h"

namespace inkslate::plait {

struct Change {
  ActorId actorId;
  std::optional<std::string> message;  // absent when the change has none
  std::vector<ChangeHash> deps;        // in the engine's order
  Date timestamp;                      // whole seconds: changes keep their time in seconds
  std::vector<std::uint8_t> bytes;     // the change's encoded bytes
  ChangeHash hash;

  // A change's time as the engine keeps it: whole seconds since 1970, not milliseconds.
  static Date timeFromSeconds(std::int64_t seconds) { return Date{static_cast<double>(seconds)}; }

  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace inkslate::plait
