#pragma once
// Chunks of a few bytes whose runs claim far more rows than they hold: a change of n root-map
// puts of null, and a document of n empty changes by one actor.

#include <cstdint>
#include <utility>
#include <vector>

#include "plait/engine/storage/chunk_header.h"

namespace plait::test {

inline void push_sleb(std::vector<std::uint8_t>& out, std::int64_t v) {
  for (;;) {
    const auto b = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

inline void push_uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    const auto b = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

using Columns = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// A column directory: the count, then each column's spec and length.
inline void push_directory(std::vector<std::uint8_t>& out, const Columns& cols) {
  push_uleb(out, cols.size());
  for (const auto& [spec, bytes] : cols) {
    push_uleb(out, spec);
    push_uleb(out, bytes.size());
  }
}

inline void push_data(std::vector<std::uint8_t>& out, const Columns& cols) {
  for (const auto& c : cols) out.insert(out.end(), c.second.begin(), c.second.end());
}

// A run of n copies of one encoded value.
inline std::vector<std::uint8_t> run(std::int64_t n, std::vector<std::uint8_t> value) {
  std::vector<std::uint8_t> out;
  push_sleb(out, n);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// A change, in the canonical layout, of n puts of null under key "k" of the root map.
inline std::vector<std::uint8_t> claiming_change(std::int64_t n) {
  std::vector<std::uint8_t> data{0x00, 0x01, 0xaa, 0x01, 0x01, 0x00, 0x00, 0x00};
  std::vector<std::uint8_t> no_inserts;
  push_uleb(no_inserts, static_cast<std::uint64_t>(n));
  const Columns cols{{0x15, run(n, {0x01, 'k'})},
                     {0x34, no_inserts},
                     {0x42, run(n, {0x01})},
                     {0x56, run(n, {0x00})},
                     {0x70, run(n, {0x00})}};
  push_directory(data, cols);
  push_data(data, cols);
  return storage::write_chunk(storage::ChunkType::Change, data);
}

// A document of one actor whose change columns claim n changes without ops or dependencies;
// its one head is a hash no document holds.
inline std::vector<std::uint8_t> claiming_document(std::int64_t n) {
  std::vector<std::uint8_t> data{0x01, 0x01, 0xaa, 0x01};  // the actor, one head
  data.insert(data.end(), 32, 0x5a);
  const Columns changes{{0x01, run(n, {0x00})},   // actor
                        {0x03, run(n, {0x01})},   // seq, rising by one
                        {0x13, run(n, {0x00})},   // max op
                        {0x23, run(n, {0x00})},   // time
                        {0x40, run(n, {0x00})}};  // no dependencies
  push_directory(data, changes);
  push_directory(data, {});  // no op columns
  push_data(data, changes);
  data.push_back(0x00);  // the head is the first change
  return storage::write_chunk(storage::ChunkType::Document, data);
}

}  // namespace plait::test
