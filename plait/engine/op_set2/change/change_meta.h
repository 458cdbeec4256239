#pragma once
// ChangeMeta: what is known of one change before its chunk is rebuilt from the op set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plait::op_set2 {

struct ChangeMeta {
  // Change-graph node indices, rows of a document chunk, or bundle dependency indices,
  // depending on where the metadata came from.
  std::vector<std::uint64_t> deps;
  std::vector<std::uint8_t> extra_bytes;
  std::optional<std::string> message;
  std::uint32_t actor = 0;  // into the document's actor table
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::uint64_t start_op = 0;  // max_op + 1 for a change without ops
  // The change's slot in a collector once one holds it; the node index until then.
  std::uint64_t slot = 0;
  friend bool operator==(const ChangeMeta&, const ChangeMeta&) = default;
};

}  // namespace plait::op_set2
