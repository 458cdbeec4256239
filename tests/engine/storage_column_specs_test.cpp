// The column spec words each writer lists in its directories.
#include <gtest/gtest.h>

#include "plait/engine/storage/bundle_writer.h"
#include "plait/engine/storage/chunk.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

// Lists the full spec words in directory order. A word holds the column id above its low four
// bits: 0x56 is id 5 with type 6, and bit 0x08 would mark a deflated column.
std::vector<std::uint32_t> specs(const std::vector<RawColumn>& cols) {
  std::vector<std::uint32_t> out;
  for (const auto& c : cols) out.push_back(c.spec.word);
  return out;
}

std::vector<std::uint32_t> specs(const RawColumns& cols) { return specs(cols.columns()); }

// A change using every op column: an object, element and map keys, preds, a mark.
Change full_change(const ActorId& author, const ActorId& other, std::vector<ChangeHash> deps) {
  AuthoredOp mark;
  mark.obj = AuthoredId{1, other};
  mark.key = AuthoredId{2, other};
  mark.insert = true;
  mark.action = 7;
  mark.expand = true;
  mark.mark_name = "b";
  mark.val = ScalarValue::str("v");
  mark.pred = {AuthoredId{3, other}};
  // The mark is keyed by an element id, so a second op with a string key is needed to fill the map
  // key column.
  AuthoredOp put;
  put.key = std::string("k");
  put.action = 1;
  put.val = ScalarValue::int_(1);
  const std::vector<AuthoredOp> ops{mark, put};
  return *encode_change_chunk(ChangeMeta{author, 1, 10, 0, std::string("m"), std::move(deps), hex("01")}, ops);
}

TEST(ColumnSpecs, EachWriterListsItsColumns) {
  const ActorId a(hex("0a")), b(hex("0b"));
  const Change c = full_change(a, b, {});
  // Words rise through the list. 0x70 opens a group whose members 0x71 and 0x73 share its id 7,
  // and 0x56 is followed by its raw bytes in 0x57.
  EXPECT_EQ(specs(c.ops_meta().specs()),
            (std::vector<std::uint32_t>{0x01, 0x02, 0x11, 0x13, 0x15, 0x34, 0x42, 0x56, 0x57, 0x70,
                                        0x71, 0x73, 0x94, 0xA5}));

  DocumentParts parts;
  parts.actors = {a};
  // The second change depends on row 0, which gives the dependency group 0x40 and its member 0x43
  // something to hold.
  parts.changes = {{0, 1, 1, 5, std::string("m"), {}, hex("01")},
                   {0, 2, 2, 6, std::string("n"), {0}, {}}};
  // The bytes get a name of their own because the parsed document borrows them.
  const auto doc_bytes = write_document_chunk(parts, false).into_bytes();
  auto doc = parse_chunk(parse::Input(doc_bytes));
  ASSERT_TRUE(doc);
  EXPECT_EQ(specs(std::get<StoredDocument>(doc->value).change_columns().specs()),
            (std::vector<std::uint32_t>{0x01, 0x03, 0x13, 0x23, 0x35, 0x40, 0x43, 0x56, 0x57}));

  // The actors are swapped and the dependency is the first change, so it is met inside the bundle.
  const Change second = full_change(b, a, {c.hash()});
  const std::vector<Change> both{c, second};
  const auto bundle = write_bundle(both);
  // The bundle's directories, read straight from its body.
  auto h = parse_chunk_header(parse::Input(bundle));
  parse::Input in = h->rest;
  in = leb128_u64(in)->rest;  // no external dependencies
  auto actors = leb128_u64(in);
  in = actors->rest;
  // An actor is a length and then its bytes. The 1 assumes a one-byte length, which holds here:
  // actor 0a is stored as 01 0a and two bytes are skipped.
  for (std::uint64_t i = 0; i < actors->value; ++i) in = in.skip(1 + leb128_u64(in)->value);
  auto change_dir = RawColumns::parse(in);
  EXPECT_EQ(specs(change_dir->value),
            (std::vector<std::uint32_t>{0x01, 0x03, 0x13, 0x23, 0x33, 0x45, 0x50, 0x53, 0x60, 0x67}));
  // The change columns' data lies between the two directories, so its total length must be skipped
  // first.
  auto op_dir = RawColumns::parse(change_dir->rest.skip(change_dir->value.total_len()));
  // Compared with a single change's op columns, 0x03 stands in place of 0x02, and 0x21 and 0x23
  // are added.
  EXPECT_EQ(specs(op_dir->value),
            (std::vector<std::uint32_t>{0x01, 0x03, 0x11, 0x13, 0x15, 0x21, 0x23, 0x34, 0x42, 0x56,
                                        0x57, 0x70, 0x71, 0x73, 0x94, 0xA5}));
}

}  // namespace
}  // namespace plait::storage
