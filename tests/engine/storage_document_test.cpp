/*
 * Checks the body of a document chunk: actors, heads, a directory of change columns and one of op
 * columns, then their data. Documents are written from DocumentParts and read back with and
 * without deflate, and hand-written bodies cover the errors. Faults surface at two points, some
 * from parse_document_chunk and others only when iter_changes decodes the rows, so the error test
 * tries both. A parsed document borrows its input, which is why the bodies are kept in named
 * variables.
 */
#include "plait/engine/storage/document.h"

#include <gtest/gtest.h>

#include "plait/engine/columnar/rle_encoder.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

// Returns a copy, so the result outlives the chunk even when that was a temporary.
std::vector<std::uint8_t> body_of(std::span<const std::uint8_t> chunk) {
  auto h = parse_chunk_header(parse::Input(chunk));
  EXPECT_TRUE(h);
  return {chunk.begin() + h->value.header_size, chunk.end()};
}

// Turns each failure into text, with the missing byte count after the word incomplete. The
// document points into body, so the caller must keep that vector alive for as long as it uses the
// result.
strata::expected<StoredDocument, std::string> parse_body(const std::vector<std::uint8_t>& body) {
  auto r = parse_document_chunk(parse::Input(body));
  if (!r) {
    if (r.error().is_incomplete()) return strata::unexpected("incomplete " + std::to_string(r.error().needed()));
    return strata::unexpected(r.error().err().to_string());
  }
  // Bytes after the document are not an error to parse_document_chunk, which hands them back as
  // the rest, so they are caught here.
  if (!r->rest.empty()) return strata::unexpected(std::string("leftover"));
  return std::move(r->value);
}

std::vector<ChangeMetadata> rows_of(const StoredDocument& d) {
  std::vector<ChangeMetadata> out;
  auto it = d.iter_changes();
  for (;;) {
    auto r = it.next();
    // The message is evaluated only when the check fails, so error() is not called on a good row.
    EXPECT_TRUE(r) << r.error().to_string();
    // There are two levels to test: the outer one is false on an error, the inner one at the end
    // of the rows.
    if (!r || !*r) return out;
    out.push_back(**r);
  }
}

TEST(DocumentChunk, EmptyDocumentBody) {
  const auto doc = write_document_chunk(DocumentParts{}, false);
  // One zero count each for actors, heads, change columns and op columns.
  EXPECT_EQ(body_of(doc.bytes()), hex("00 00 00 00"));
  const auto empty = hex("00 00 00 00");
  auto back = parse_body(empty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->actors().empty());
  EXPECT_TRUE(rows_of(*back).empty());
}

// A document of two actors, three changes, and an op column big enough to be compressed.
struct Fixture {
  std::vector<std::uint8_t> op_data;
  DocumentParts parts;
  Fixture() {
    std::vector<std::optional<std::uint64_t>> actions;
    // Mixing i % 7 with i % 5 keeps the runs short, so run-length encoding leaves the column above
    // 256 bytes. The pattern repeats every 35 values, which deflate can still use.
    for (int i = 0; i < 400; ++i) actions.push_back(static_cast<std::uint64_t>(i % 7 == 0 ? 1 : i % 5));
    encoding::RleEncoder<std::uint64_t> e(op_data);
    for (auto a : actions) e.append(a);
    // The encoder may hold a pending run until finish(), so this must come before op_data.size()
    // is read for the directory.
    e.finish();
    parts.actors = {ActorId(hex("01")), ActorId(hex("02 03"))};
    ChangeHash a, b;
    a.bytes.fill(0xAA);
    b.bytes.fill(0x0B);
    // Given in descending order, AA before 0B, so that reading them back shows the sort.
    parts.heads = {{a, 2}, {b, 1}};
    parts.op_directory = RawColumns({{ColumnSpec{0x42}, {0, op_data.size()}}});
    parts.op_data = op_data;
    // Dependencies are row numbers and point to earlier rows: the third change names rows 0 and 1.
    // The second row covers a negative time, a missing message and non-empty extra bytes.
    parts.changes = {
        {0, 1, 10, 1000, std::string("first"), {}, {}},
        {1, 1, 12, -5, std::nullopt, {0}, hex("ff")},
        {0, 2, 20, 1001, std::string("third"), {0, 1}, {}},
    };
  }
};

TEST(DocumentChunk, RoundTripsWithAndWithoutDeflate) {
  Fixture f;
  const auto plain = write_document_chunk(f.parts, false);
  EXPECT_FALSE(plain.compressed_bytes());
  const auto packed = write_document_chunk(f.parts, true);
  ASSERT_TRUE(packed.compressed_bytes());
  const auto chunk = packed.into_bytes();
  EXPECT_LT(chunk.size(), plain.bytes().size());
  // The op column of 256 bytes or more is flagged; the frame's checksum covers that body.
  auto h = parse_chunk_header(parse::Input(chunk));
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->value.checksum_valid());

  for (const auto& bytes : {std::vector<std::uint8_t>(plain.bytes().begin(), plain.bytes().end()), chunk}) {
    const auto body = body_of(bytes);
    auto back = parse_body(body);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->actors(), f.parts.actors);
    // Heads come back sorted by hash.
    ASSERT_EQ(back->heads().size(), 2u);
    EXPECT_EQ(back->heads()[0], f.parts.heads[1].first);
    EXPECT_EQ(rows_of(*back), f.parts.changes);
    // Op bytes come back expanded even when the chunk held them deflated.
    EXPECT_EQ(std::vector<std::uint8_t>(back->op_bytes().begin(), back->op_bytes().end()),
              f.op_data);
    EXPECT_EQ(back->op_directory().columns().size(), 1u);
  }
  // With every column below the threshold, compression leaves the chunk as it is.
  const auto small = write_document_chunk(f.parts, true, 1 << 20);
  EXPECT_EQ(small.into_bytes(), std::vector<std::uint8_t>(plain.bytes().begin(), plain.bytes().end()));
  // A save's bytes alone are those of the stored document, in every form.
  for (const bool deflate : {false, true})
    for (const std::size_t threshold : {std::size_t{1}, std::size_t{256}, std::size_t{1} << 20})
      EXPECT_EQ(document_chunk_bytes(f.parts, deflate, threshold), write_document_chunk(f.parts, deflate, threshold).into_bytes())
          << deflate << " " << threshold;
}

TEST(DocumentChunk, ParseErrors) {
  Fixture f;
  const auto body = body_of(write_document_chunk(f.parts, false).bytes());
  // Cut anywhere inside the columns: incomplete, never an error.
  for (std::size_t cut : {body.size() / 2, body.size() - 3}) {
    const std::vector<std::uint8_t> part(body.begin(), body.begin() + cut);
    auto r = parse_body(part);
    ASSERT_FALSE(r);
    // rfind from position 0 tests for a prefix, since the byte count after it depends on the cut.
    EXPECT_EQ(r.error().rfind("incomplete", 0), 0u) << cut;
  }
  // In the seq row, column 01 holds 7f 00 and column 03 holds 7f 7f. The first 7f is -1, meaning
  // one literal value; the second is a delta of -1, so seq would be -1 and does not fit an
  // unsigned number.
  const std::pair<const char*, const char*> cases[] = {
      {"00 00 02 03 00 01 00 00", "columns were not in normalized order"},
      {"00 00 02 01 01 01 01 00 7f 00", "bad column layout for changess: duplicate column id and type: 1"},
      {"00 00 00 02 01 01 01 01 7f 00", "bad column layout for opss: duplicate column id and type: 1"},
      {"02 01 02 01 01 00 00 00", "actor ids were not in ascending order"},
      {"02 01 01 01 01 00 00 00", "actor ids were not in ascending order"},
      {"00 00 02 01 02 03 02 00 7f 00 7f 7f", "invalid value in column seq: out of range integral type conversion attempted"},
      // A dependency on the change's own row.
      {"00 00 06 01 02 03 02 13 02 23 02 40 02 43 02 00 7f 00 7f 01 7f 01 7f 01 7f 01 7f 00",
       "invalid value in column deps: dependency index out of range"},
      {"00 00 02 40 01 44 01 00 01 01", "mismatching column types for column 5"},
      // A change's extra value must be bytes, held by the raw column.
      {"00 00 07 01 02 03 02 13 02 23 02 40 02 56 02 57 01 00 7f 00 7f 01 7f 01 7f 01 7f 00 7f 14 05",
       "incorrect value in extra bytes column"},
      {"00 00 07 01 02 03 02 13 02 23 02 40 02 56 02 57 01 00 7f 00 7f 01 7f 01 7f 01 7f 00 7f 57 05",
       "invalid value in column value: trying to read past end"},
      {"00 00 00 02 80 01 01 81 01 01 00 00", "mismatching column at 0."},
      {"00 00 00 00 05", "leftover"},
  };
  for (auto [bytes, text] : cases) {
    const auto input = hex(bytes);  // the parsed document borrows it
    // In the two rows on extra values, the metadata byte holds the length above its low four bits
    // and the type in them. 14 is one byte of type 4, which is not bytes; 57 is five bytes of type
    // 7, but the raw column has one.
    auto r = parse_body(input);
    if (r) {
      // Some faults only show when the rows are read.
      auto it = r->iter_changes();
      std::string got;
      for (;;) {
        auto row = it.next();
        if (!row) {
          got = row.error().to_string();
          break;
        }
        if (!*row) break;
      }
      // If the rows end without a fault, got stays empty and the comparison fails.
      EXPECT_EQ(got, text) << bytes;
    } else {
      EXPECT_EQ(r.error(), text) << bytes;
    }
  }
}

}  // namespace
}  // namespace plait::storage
