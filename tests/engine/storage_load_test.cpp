#include "plait/engine/storage/load.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/bundle_writer.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

Change make(std::uint64_t seq, std::size_t ops_count, std::vector<ChangeHash> deps = {}) {
  std::vector<AuthoredOp> ops;
  for (std::size_t i = 0; i < ops_count; ++i) {
    AuthoredOp op;
    op.key = "key" + std::to_string(i);
    op.action = 1;
    op.val = ScalarValue::str(std::string(12, 'v'));
    ops.push_back(op);
  }
  return *encode_change_chunk(ChangeMeta{ActorId(hex("aa")), seq, seq * 100, 0, {}, std::move(deps), {}}, ops);
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

std::vector<ChangeHash> hashes(const LoadResult& r) {
  std::vector<ChangeHash> out;
  for (const auto& c : r.changes) out.push_back(c.change.hash());
  return out;
}

TEST(LoadChanges, ChangesCompressedChangesAndBundles) {
  EXPECT_TRUE(load_changes(parse::Input(), {}).changes.empty());
  const Change a = make(1, 1), b = make(2, 30, {a.hash()}), c = make(3, 1, {b.hash()});
  std::vector<std::uint8_t> bytes;
  append(bytes, a.bytes());
  append(bytes, *b.compressed());
  const std::vector<Change> bundled{c};
  append(bytes, write_bundle(bundled));
  const auto r = load_changes(parse::Input(bytes), {});
  ASSERT_FALSE(r.partial) << r.partial->error.to_string();
  EXPECT_EQ(hashes(r), (std::vector<ChangeHash>{a.hash(), b.hash(), c.hash()}));
  EXPECT_EQ(r.changes[1].compressed, b.compressed());
  EXPECT_TRUE(r.changes[0].change.verified());
}

TEST(LoadChanges, StopsAtTheFirstBadChunkKeepingWhatCameBefore) {
  const Change a = make(1, 1), b = make(2, 1);
  std::vector<std::uint8_t> bytes;
  append(bytes, a.bytes());
  const std::size_t second = bytes.size();
  append(bytes, b.bytes());
  bytes[second + 4] ^= 0xFF;
  const auto r = load_changes(parse::Input(bytes), {});
  ASSERT_TRUE(r.partial);
  EXPECT_EQ(r.partial->error.to_string(), "bad checksum");
  EXPECT_EQ(r.partial->remaining.position(), second);
  EXPECT_EQ(hashes(r), std::vector<ChangeHash>{a.hash()});

  const auto junk = hex("01 02 03 04 05");
  const auto bad = load_changes(parse::Input(junk), {});
  ASSERT_TRUE(bad.partial);
  EXPECT_EQ(bad.partial->error.to_string(), "unable to parse chunk: failed to parse header: Invalid magic bytes");
  EXPECT_TRUE(bad.changes.empty());
}

TEST(LoadChanges, DocumentsAreSkippedWhenKnownAndExpandedOtherwise) {
  const Change a = make(1, 1);
  DocumentParts parts;
  parts.actors = {a.actor()};
  parts.heads = {{a.hash(), 0}};
  const auto doc = write_document_chunk(parts, false).into_bytes();
  int reconstructed = 0;
  LoadTarget knows_all{[](const ChangeHash&) { return true; },
                       [&](const StoredDocument&) -> strata::expected<std::vector<Change>, std::string> {
                         ++reconstructed;
                         return std::vector<Change>{};
                       }};
  EXPECT_TRUE(load_changes(parse::Input(doc), knows_all).changes.empty());
  EXPECT_EQ(reconstructed, 0);
  LoadTarget fresh{[](const ChangeHash&) { return false; },
                   [&](const StoredDocument& d) -> strata::expected<std::vector<Change>, std::string> {
                     EXPECT_EQ(d.heads(), std::vector<ChangeHash>{a.hash()});
                     return std::vector<Change>{a};
                   }};
  EXPECT_EQ(hashes(load_changes(parse::Input(doc), fresh)), std::vector<ChangeHash>{a.hash()});
  LoadTarget failing{[](const ChangeHash&) { return false; },
                     [](const StoredDocument&) -> strata::expected<std::vector<Change>, std::string> {
                       return strata::unexpected(std::string("mismatching heads"));
                     }};
  EXPECT_EQ(load_changes(parse::Input(doc), failing).partial->error.to_string(),
            "error inflating document chunk ops: mismatching heads");
}

}  // namespace
}  // namespace plait::storage
