#pragma once
// Making a bundle from the op set: the wanted changes' metadata as change rows, and their ops,
// found by walking the op set (deletes made again from successors), as op rows in op set order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/change.h"
#include "plait/engine/change_graph.h"
#include "plait/engine/error.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/bundle.h"

namespace plait::storage {

struct BundleRecord {
  std::vector<ChangeHash> deps;
  std::vector<std::uint8_t> extra_bytes;
  std::optional<std::string> message;
  ChangeHash hash;
  std::uint32_t actor = 0;  // into the op set's actor table
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::uint64_t start_op = 0;
};

// The record of a change the graph holds.
BundleRecord bundle_record(const change::Change& change, std::uint32_t actor);

// A dep on a change listed earlier is written as its position; any other as an outside hash,
// each listed once. Bundle actors are the used ones in document order, numbered from 0.
Bundle bundle_from_meta(const op_set2::OpSet& ops, std::span<const BundleRecord> records);
// The same bundle's chunk bytes.
std::vector<std::uint8_t> write_bundle_from_meta(const op_set2::OpSet& ops, std::span<const BundleRecord> records);

// The bundle's changes in bundle order, rebuilt by the change collector; "failed to unbundle:
// {}" when a change cannot be finished or a dep names a later change or nothing.
strata::expected<std::vector<change::Change>, PlaitError> bundle_to_changes(const Bundle& bundle);

}  // namespace plait::storage
