/*
 * Copies an engine change into a bridge-side record, converting actor, dependencies and hash with
 * their own from_engine overloads and the timestamp through Change::timeFromSeconds; dependencies
 * keep the engine's order.
 */
#include "plait/bridge/change.h"

#include "plait/bridge/change_hash.h"
#include "plait/bridge/kinds.h"

namespace inkslate::plait::bridge {

Change from_engine(::plait::change::Change& c) {
  std::vector<ChangeHash> deps;
  deps.reserve(c.deps().size());
  for (const auto& d : c.deps()) deps.push_back(from_engine(d));
  const auto bytes = c.bytes();
  return Change{from_engine(c.actor_id()),
                c.message(),
                std::move(deps),
                Change::timeFromSeconds(c.timestamp()),
                {bytes.begin(), bytes.end()},
                from_engine(c.hash())};
}

}  // namespace inkslate::plait::bridge
