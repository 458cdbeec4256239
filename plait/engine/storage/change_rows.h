#pragma once
// The change rows of a document chunk as a load reads them: one small record per row, with its
// message and extra bytes as views into the chunk's bytes and every row's deps in one shared
// list, so that reading a row allocates nothing of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plait/engine/storage/doc_columns.h"

namespace plait::storage {

struct ChangeRowView {
  std::uint64_t actor = 0;  // index into the document's actor list
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string_view> message;
  std::span<const std::uint8_t> extra;
  std::size_t deps_at = 0, deps_len = 0;  // in ChangeRows::deps
};

struct ChangeRows {
  std::vector<ChangeRowView> rows;
  std::vector<std::uint64_t> deps;  // earlier rows

  std::size_t size() const { return rows.size(); }
  std::span<const std::uint64_t> deps_of(const ChangeRowView& r) const {
    return std::span<const std::uint64_t>(deps).subspan(r.deps_at, r.deps_len);
  }
  // The same rows as owned records.
  std::vector<ChangeMetadata> to_metadata() const;
};

}  // namespace plait::storage
