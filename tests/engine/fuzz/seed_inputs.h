/*
 * Builds one plain change, one compressed change, one document and one bundle as byte strings for
 * a starting corpus. All come from two fixed changes, so every run gives the same seeds.
 */
#pragma once
// Valid inputs of each stored form, built by the engine's own writers.

#include <cstdint>
#include <vector>

#include "plait/engine/storage/bundle_writer.h"
#include "plait/engine/storage/change.h"
#include "plait/engine/storage/document.h"

namespace plait::fuzz {

inline storage::Change seed_change(std::size_t ops_count) {
  std::vector<storage::AuthoredOp> ops;
  const ActorId other(std::vector<std::uint8_t>{0xbb});
  for (std::size_t i = 0; i < ops_count; ++i) {
    storage::AuthoredOp op;
    op.key = std::string("k") + std::to_string(i % 5);
    op.action = i % 3 == 0 ? 5 : 1;
    op.val = i % 3 == 0 ? ScalarValue::int_(1) : ScalarValue::str("value");
    // Operations 1, 5, 9 and so on name a predecessor by a second actor, so the change refers to
    // an actor other than its own.
    if (i % 4 == 1) op.pred = {storage::AuthoredId{1, other}};
    ops.push_back(op);
  }
  return *storage::encode_change_chunk(
      storage::ChangeMeta{ActorId(std::vector<std::uint8_t>{0xaa, 0xbb}), 1, 1, 5, std::string("m"), {}, {0xee}},
      ops);
}

inline std::vector<std::vector<std::uint8_t>> seed_chunks() {
  const auto small = seed_change(3);
  const auto big = seed_change(60);
  const std::vector<storage::Change> both{small, big};
  storage::DocumentParts parts;
  parts.actors = {small.actor()};
  parts.changes = {{0, 1, 3, 5, std::string("m"), {}, {}}};
  // The head pairs the small change's hash with index 0, the only entry in parts.changes.
  parts.heads = {{small.hash(), 0}};
  return {
      std::vector<std::uint8_t>(small.bytes().begin(), small.bytes().end()),
      *big.compressed(),
      write_document_chunk(parts, false).into_bytes(),
      storage::write_bundle(both),
  };
}

}  // namespace plait::fuzz
