#include "plait/engine/storage/reconstruct.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/storage/chunk.h"
#include "tests/engine/change_history.h"

namespace plait::storage {
namespace {

using S = plait::ScalarValue;

// Two actors: a text typed by one, a map key overwritten concurrently and then deleted, and a
// change without ops.
test::History edited() {
  test::History h(2);
  h.begin(0);
  const ObjId text{h.put(ObjId::root(), "text", {}, ObjType::Text)};
  for (int i = 0; i < 20; ++i) h.insert(text, static_cast<std::uint64_t>(i / 2), S::str("a"));
  h.put(ObjId::root(), "n", S::int_(4));
  h.commit("typing");
  const auto base = h.graph.heads_vec();
  h.begin(1, base);
  h.put(ObjId::root(), "n", S::int_(5));
  h.commit();
  h.begin(0, base);
  h.put(ObjId::root(), "n", S::int_(6));
  h.delete_index(text, 3);
  h.commit();
  h.begin(1);
  h.del(ObjId::root(), "n");
  h.commit();
  h.begin(0);
  h.commit("nothing");
  return h;
}

struct Saved {
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> layout_bytes;
};

Saved save(const test::History& h, std::optional<ChangeHash> head = std::nullopt) {
  std::vector<Change> stored;
  for (const auto& c : h.changes) stored.push_back(c.stored());
  std::vector<std::uint8_t> op_bytes;
  auto parts = document_parts(h.os, stored, op_bytes);
  if (head) parts.heads = {{*head, 0}};
  return {write_document_chunk(parts, true).into_bytes(), op_set2::doc_op_column_layout(h.os.cols()).bytes};
}

strata::expected<ReconstructedDocument, ReconstructError> load(const std::vector<std::uint8_t>& chunk,
                                                               HeadsVerification verify) {
  auto parsed = parse_chunk(parse::Input(chunk));
  EXPECT_TRUE(parsed);
  return reconstruct_op_set(std::get<StoredDocument>(parsed->value), verify, TextEncoding::UnicodeCodePoint);
}

TEST(Reconstruct, RebuildsTheOpSetTheChangesAndTheirGraph) {
  const test::History h = edited();
  const Saved saved = save(h);
  auto r = load(saved.chunk, HeadsVerification::Check);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(op_set2::doc_op_column_layout(r->op_set.cols()).bytes, saved.layout_bytes);
  ASSERT_EQ(r->changes.size(), h.changes.size());
  for (std::size_t i = 0; i < h.changes.size(); ++i) EXPECT_EQ(r->changes[i].hash(), h.changes[i].hash()) << i;
  EXPECT_EQ(r->heads, h.graph.heads_vec());
  EXPECT_EQ(r->graph.heads(), h.graph.heads());
  EXPECT_EQ(r->graph.hashes_since({}), h.graph.hashes_since({}));
  EXPECT_EQ(r->max_op, h.max_op);
}

TEST(Reconstruct, StoredHeadsMustMatchWhenChecked) {
  const test::History h = edited();
  const Saved saved = save(h, h.changes[0].hash());
  auto mismatch = load(saved.chunk, HeadsVerification::Check);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "mismatching heads");
  EXPECT_EQ(mismatch.error().derived_heads, h.graph.heads_vec());
  EXPECT_TRUE(load(saved.chunk, HeadsVerification::DontCheck));
}

TEST(Reconstruct, RejectsChangeRowsThatDoNotFitTheOps) {
  auto with_rows = [](std::vector<ChangeMetadata> rows, std::size_t actors = 1) {
    DocumentParts parts;
    for (std::size_t i = 0; i < actors; ++i) parts.actors.push_back(ActorId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1)}));
    parts.changes = std::move(rows);
    return write_document_chunk(parts, false).into_bytes();
  };
  struct Case {
    const char* what;
    std::vector<ChangeMetadata> rows;
    const char* error;
  } cases[] = {
      // Row 1 depends on row 0 (max op 5) but ends at op 3.
      {"ends before its start", {{0, 1, 5, 0, std::nullopt, {}, {}}, {0, 2, 3, 0, std::nullopt, {0}, {}}},
       "max_op is lower than start_op"},
      {"actor beyond the table", {{3, 1, 5, 0, std::nullopt, {}, {}}}, "actor index out of range 3/1"},
      // No op of the op set belongs to a change that should hold five.
      {"ops missing", {{0, 1, 5, 0, std::nullopt, {}, {}}}, "invalid changes: missing ops"},
      {"dep names a later row", {{0, 1, 0, 0, std::nullopt, {1}, {}}, {0, 2, 0, 0, std::nullopt, {}, {}}},
       "invalid value in column deps: dependency index out of range"},
      {"seq gap", {{0, 1, 0, 0, std::nullopt, {}, {}}, {0, 3, 0, 0, std::nullopt, {}, {}}},
       "invalid changes: changes out of order"},
  };
  for (auto& c : cases) {
    auto r = load(with_rows(c.rows), HeadsVerification::DontCheck);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace plait::storage
