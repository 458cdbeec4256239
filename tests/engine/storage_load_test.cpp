/*
 * Builds byte streams of change, bundle and document chunks and checks which changes load_changes
 * returns, in what order, and what it reports when a chunk can't be read. Small changes come from
 * make and are joined with append, while document chunks are written from a test history or from
 * hand-filled parts. The graph passed to load_changes matters for documents: if it already holds
 * their changes, nothing is returned. Results are compared by change hash.
 */
#include "plait/engine/storage/load.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/bundle_writer.h"
#include "plait/engine/storage/reconstruct.h"
#include "tests/engine/change_history.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

// The ops differ only in their key (key0, key1 and so on) and share a 12-byte value, so a large
// ops_count gives long, repetitive bytes. The encode result is dereferenced unchecked, so the
// arguments must describe a change that can be encoded.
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
  for (const auto& c : r.changes) out.push_back(c.hash());
  return out;
}

TEST(LoadChanges, ChangesCompressedChangesAndBundles) {
  const ChangeGraph empty;
  auto load = [&](std::span<const std::uint8_t> bytes) {
    return load_changes(parse::Input(bytes), TextEncoding::UnicodeCodePoint, empty);
  };
  EXPECT_TRUE(load({}).changes.empty());
  // Each change depends on the one before. b gets 30 ops because the test needs compressed() to
  // hold a value for it.
  const Change a = make(1, 1), b = make(2, 30, {a.hash()}), c = make(3, 1, {b.hash()});
  std::vector<std::uint8_t> bytes;
  append(bytes, a.bytes());
  append(bytes, *b.compressed());
  const std::vector<Change> bundled{c};
  append(bytes, write_bundle(bundled));
  auto r = load(bytes);
  ASSERT_FALSE(r.partial) << r.partial->error.to_string();
  // b went in compressed, yet its hash is that of the plain change, and the order is the order of
  // the chunks.
  EXPECT_EQ(hashes(r), (std::vector<ChangeHash>{a.hash(), b.hash(), c.hash()}));
  // A compressed change is handed back as it arrived.
  const auto got = r.changes[1].bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), *b.compressed());
  EXPECT_TRUE(r.changes[0].stored().verified());
}

TEST(LoadChanges, StopsAtTheFirstBadChunkKeepingWhatCameBefore) {
  const Change a = make(1, 1), b = make(2, 1);
  std::vector<std::uint8_t> bytes;
  append(bytes, a.bytes());
  const std::size_t second = bytes.size();
  append(bytes, b.bytes());
  // Offset 4 lies past the magic bytes, so the header is still recognised and the error is the
  // checksum, not the invalid magic that the junk below gives.
  bytes[second + 4] ^= 0xFF;
  const ChangeGraph empty;
  const auto r = load_changes(parse::Input(bytes), TextEncoding::UnicodeCodePoint, empty);
  ASSERT_TRUE(r.partial);
  EXPECT_EQ(r.partial->error.to_string(), "bad checksum");
  // The remaining input starts at the failed chunk itself, not at the point inside it where
  // reading stopped.
  EXPECT_EQ(r.partial->remaining.position(), second);
  EXPECT_EQ(hashes(r), std::vector<ChangeHash>{a.hash()});

  const auto junk = hex("01 02 03 04 05");
  const auto bad = load_changes(parse::Input(junk), TextEncoding::UnicodeCodePoint, empty);
  ASSERT_TRUE(bad.partial);
  EXPECT_EQ(bad.partial->error.to_string(), "unable to parse chunk: failed to parse header: Invalid magic bytes");
  EXPECT_TRUE(bad.changes.empty());
}

TEST(LoadChanges, DocumentsAreSkippedWhenKnownAndExpandedOtherwise) {
  test::History h(1);
  h.begin(0);
  h.put(ObjId::root(), "x", plait::ScalarValue::int_(1));
  h.commit();
  h.begin(0);
  h.put(ObjId::root(), "x", plait::ScalarValue::int_(2));
  h.commit();
  std::vector<Change> stored;
  for (const auto& c : h.changes) stored.push_back(c.stored());
  // Filled by document_parts; keep it alive until the chunk has been written from the parts.
  std::vector<std::uint8_t> op_bytes;
  const auto doc = write_document_chunk(document_parts(h.os, stored, op_bytes), false).into_bytes();

  // h.graph holds both commits, so the document adds nothing. The empty graph below gets both,
  // oldest first.
  EXPECT_TRUE(load_changes(parse::Input(doc), TextEncoding::UnicodeCodePoint, h.graph).changes.empty());
  const ChangeGraph fresh;
  const auto r = load_changes(parse::Input(doc), TextEncoding::UnicodeCodePoint, fresh);
  ASSERT_FALSE(r.partial) << r.partial->error.to_string();
  EXPECT_EQ(hashes(r), (std::vector<ChangeHash>{h.changes[0].hash(), h.changes[1].hash()}));

  // A document whose rows do not hold its ops.
  DocumentParts parts;
  parts.actors = {h.os.actors()[0]};
  // The row claims ops up to 5, but no op columns are set, so none of the five can be found.
  parts.changes = {{0, 1, 5, 0, std::nullopt, {}, {}}};
  parts.heads = {{h.changes[0].hash(), 0}};
  const auto broken = write_document_chunk(parts, false).into_bytes();
  EXPECT_EQ(load_changes(parse::Input(broken), TextEncoding::UnicodeCodePoint, fresh).partial->error.to_string(),
            "error inflating document chunk ops: invalid changes: missing ops");
}

}  // namespace
}  // namespace plait::storage
