#pragma once
// The op columns as a document stores them: sixteen columns under fixed specs (the index
// columns are never stored), loaded with every run checked, and laid out for saving in spec
// order with all-null columns left out.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "plait/engine/op_set2/columns.h"
#include "strata/encoder.h"
#include "strata/expected.h"
#include "strata/pack.h"

namespace plait::op_set2 {

// Column specs (id << 4 | type) of the stored op columns, in stored order.
namespace op_spec {
constexpr std::uint32_t kObjActor = 1, kObjCtr = 2, kKeyActor = 17, kKeyCtr = 19, kKeyStr = 21,
                        kIdActor = 33, kIdCtr = 35, kInsert = 52, kAction = 66,
                        kValueMeta = 86, kValue = 87, kSuccCount = 128, kSuccActor = 129,
                        kSuccCtr = 131, kExpand = 148, kMarkName = 165;
constexpr std::uint32_t kAll[] = {kObjActor, kObjCtr,   kKeyActor,  kKeyCtr,    kKeyStr, kIdActor,
                                  kIdCtr,    kInsert,   kAction,    kValueMeta, kValue,  kSuccCount,
                                  kSuccActor, kSuccCtr, kExpand,    kMarkName};
constexpr std::uint32_t kDeflateBit = 8;
}  // namespace op_spec

// One entry of a document's op column directory: a spec and its bytes [start, end) of the op
// column data.
struct OpColumnEntry {
  std::uint32_t spec = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The save layout: (spec, byte range in bytes) per written column, in spec order.
struct OpColumnLayout {
  std::vector<std::pair<std::uint32_t, strata::ByteRange>> columns;
  strata::ByteVec bytes;
};

// Loads the op columns; specs are matched with the DEFLATE bit cleared and absent columns
// become nulls of the right length. Fails with the first column's PackError, and also when a
// column's length disagrees with the op count (or, for successor and value columns, with the
// counts and lengths the rows give), when an id, key or successor counter lies outside
// 0..2^32-1, or when a range lies outside data. Value words of 2^32 bytes or more and null or
// boolean words with a length fail in the column load. Index columns stay empty.
strata::expected<Columns, strata::PackError> op_columns_from_document(
    std::span<const OpColumnEntry> dir, strata::Bytes data, std::size_t actors);

// With actor_rank, actor indexes are written as their ranks (index -> place in byte order).
OpColumnLayout doc_op_column_layout(const Columns& cols, const std::vector<std::uint32_t>* actor_rank = nullptr);

}  // namespace plait::op_set2
