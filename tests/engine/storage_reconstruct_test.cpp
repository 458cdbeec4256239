#include "plait/engine/storage/reconstruct.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/storage/chunk.h"
#include "tests/engine/op_set_driver.h"

namespace plait::storage {
namespace {

using S = plait::ScalarValue;

Change empty_change(const ActorId& actor, std::uint64_t seq, std::vector<ChangeHash> deps) {
  return *encode_change_chunk(ChangeMeta{actor, seq, seq, 0, {}, std::move(deps), {}}, {});
}

struct Saved {
  std::vector<std::uint8_t> op_bytes;
  std::vector<std::uint8_t> chunk;
  std::vector<Change> changes;
  std::vector<std::uint8_t> layout_bytes;
};

Saved save_edited_document() {
  test::Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(0, ActorId(std::vector<std::uint8_t>{0x50}));
  const ObjId text{d.put(ObjId::root(), "text", {}, ObjType::Text)};
  for (int i = 0; i < 20; ++i) d.insert_at(text, static_cast<std::uint64_t>(i / 2), S("a"), true);
  d.put(ObjId::root(), "n", S::int_(4));
  Saved s;
  const Change a = empty_change(d.os.actors()[0], 1, {});
  s.changes = {a, empty_change(d.os.actors()[0], 2, {a.hash()})};
  const auto parts = document_parts(d.os, s.changes, s.op_bytes);
  s.chunk = write_document_chunk(parts, true).into_bytes();
  s.layout_bytes = op_set2::doc_op_column_layout(d.os.cols()).bytes;
  return s;
}

TEST(Reconstruct, RebuildsTheOpSetAndChecksHeads) {
  const Saved saved = save_edited_document();
  auto parsed = parse_chunk(parse::Input(saved.chunk));
  ASSERT_TRUE(parsed);
  const auto& doc = std::get<StoredDocument>(parsed->value);
  std::vector<ChangeMetadata> seen;
  const CollectChanges collect = [&](const std::vector<ActorId>&, const std::vector<ChangeMetadata>& rows,
                                     const op_set2::OpSet&) -> strata::expected<std::vector<Change>, std::string> {
    seen = rows;
    return saved.changes;
  };
  auto r = reconstruct_op_set(doc, HeadsVerification::Check, TextEncoding::UnicodeCodePoint, collect);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(op_set2::doc_op_column_layout(r->op_set.cols()).bytes, saved.layout_bytes);
  EXPECT_EQ(r->heads, std::vector<ChangeHash>{saved.changes[1].hash()});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].deps, std::vector<std::uint64_t>{0});

  // Derived heads that differ from the stored ones.
  const CollectChanges only_first = [&](const auto&, const auto&, const auto&)
      -> strata::expected<std::vector<Change>, std::string> { return std::vector<Change>{saved.changes[0]}; };
  auto mismatch = reconstruct_op_set(doc, HeadsVerification::Check, TextEncoding::UnicodeCodePoint, only_first);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "mismatching heads");
  EXPECT_TRUE(reconstruct_op_set(doc, HeadsVerification::DontCheck, TextEncoding::UnicodeCodePoint, only_first));
  const CollectChanges failing = [](const auto&, const auto&, const auto&)
      -> strata::expected<std::vector<Change>, std::string> { return strata::unexpected(std::string("boom")); };
  EXPECT_EQ(reconstruct_op_set(doc, HeadsVerification::DontCheck, TextEncoding::UnicodeCodePoint, failing)
                .error()
                .to_string(),
            "invalid changes: boom");
}

TEST(Reconstruct, RejectsChangeRowsThatCannotHoldTheirOps) {
  // Row 1 depends on row 0 (max op 5) but ends at op 3.
  DocumentParts parts;
  parts.actors = {ActorId(std::vector<std::uint8_t>{1})};
  parts.changes = {{0, 1, 5, 0, std::nullopt, {}, {}}, {0, 2, 3, 0, std::nullopt, {0}, {}}};
  const auto chunk = write_document_chunk(parts, false).into_bytes();
  auto parsed = parse_chunk(parse::Input(chunk));
  ASSERT_TRUE(parsed);
  const CollectChanges never = [](const auto&, const auto&, const auto&)
      -> strata::expected<std::vector<Change>, std::string> { return std::vector<Change>{}; };
  auto r = reconstruct_op_set(std::get<StoredDocument>(parsed->value), HeadsVerification::DontCheck,
                              TextEncoding::UnicodeCodePoint, never);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "max_op is lower than start_op");
  // An actor index beyond the table.
  parts.changes = {{3, 1, 5, 0, std::nullopt, {}, {}}};
  const auto bad = write_document_chunk(parts, false).into_bytes();
  auto p2 = parse_chunk(parse::Input(bad));
  EXPECT_EQ(reconstruct_op_set(std::get<StoredDocument>(p2->value), HeadsVerification::DontCheck,
                               TextEncoding::UnicodeCodePoint, never)
                .error()
                .to_string(),
            "actor index out of range 3/1");
}

}  // namespace
}  // namespace plait::storage
