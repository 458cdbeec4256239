/*
 * Packs several changes into one bundle chunk and unpacks them again. The main case links three
 * changes by two actors through dependencies, predecessors and element references, writes them,
 * and expects identical hashes and bytes back. The error cases wrap hand-written data in a chunk
 * and pass it through parsing, verification and unbundling in that order, comparing the first
 * failure's text.
 */
#include "plait/engine/storage/bundle.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/bundle_writer.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

const ActorId kAlice(hex("aa"));
const ActorId kBob(hex("bb"));

// Fixes the message and derives the time from the sequence number, so a change depends only on the
// arguments. The ops take their counters from start upward in list order, which is what later
// references to them rely on.
Change change(const ActorId& actor, std::uint64_t seq, std::uint64_t start, std::vector<ChangeHash> deps,
              std::vector<AuthoredOp> ops, std::vector<std::uint8_t> extra = {}) {
  auto c = encode_change_chunk(ChangeMeta{actor, seq, start, 100 + static_cast<std::int64_t>(seq),
                                          std::string("m"), std::move(deps), std::move(extra)},
                               ops);
  EXPECT_TRUE(c);
  return *c;
}

// The predecessors name the earlier ops on this key that the new value replaces.
AuthoredOp put(std::string key, std::int64_t v, std::vector<AuthoredId> pred = {}) {
  AuthoredOp op;
  op.key = std::move(key);
  op.action = 1;
  op.val = ScalarValue::int_(v);
  op.pred = std::move(pred);
  return op;
}

TEST(Bundle, EmptyBundleIsFourZeroBytes) {
  const auto bytes = write_bundle({});
  auto h = parse_chunk_header(parse::Input(bytes));
  ASSERT_TRUE(h);
  // Only what follows the header is compared, so the check does not depend on the checksum or the
  // length field.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + h->value.header_size, bytes.end()), hex("00 00 00 00"));
  auto b = Bundle::try_from(bytes);
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(b->storage().to_changes()->empty());
}

TEST(Bundle, RoundTripRebuildsTheSameChanges) {
  // A hash that belongs to none of the bundled changes, so it has to be kept as an external
  // dependency.
  ChangeHash outside;
  outside.bytes.fill(0x42);
  AuthoredOp list;
  list.key = std::string("l");
  list.action = 2;
  AuthoredOp elem;
  elem.obj = AuthoredId{1, kAlice};
  elem.key = ListHead{};
  elem.insert = true;
  elem.action = 1;
  elem.val = ScalarValue::str("x");
  // The list is op 1 and its element op 2, which is why the element names 1 as its object.
  const Change a = change(kAlice, 1, 1, {outside}, {list, elem}, hex("01 02"));
  AuthoredOp after;
  after.obj = AuthoredId{1, kAlice};
  after.key = AuthoredId{2, kAlice};
  after.insert = true;
  after.action = 1;
  after.val = ScalarValue::f64(0.5);
  // Bob's ops are 3 and 4: the insert after Alice's element 2, then the key that the third change
  // overwrites through predecessor 4.
  const Change b = change(kBob, 1, 3, {a.hash()}, {after, put("k", 1)});
  const Change c = change(kAlice, 2, 5, {b.hash(), outside}, {put("k", 2, {{4, kBob}})});
  const std::vector<Change> all{a, b, c};

  const auto bytes = write_bundle(all);
  auto bundle = Bundle::try_from(bytes);
  ASSERT_TRUE(bundle) << bundle.error();
  // Two of the changes name the outside hash, yet it is listed once. Hashes of changes within the
  // bundle are not listed.
  EXPECT_EQ(bundle->storage().dependencies(), std::vector<ChangeHash>{outside});
  EXPECT_EQ(bundle->storage().actors(), (std::vector<ActorId>{kAlice, kBob}));
  auto rows = bundle->iter_changes();
  auto first = rows.next();
  ASSERT_TRUE(first && *first);
  // Dependencies are stored as indexes. The three changes take 0 to 2 and the external hashes
  // follow, so the outside hash is 3.
  EXPECT_EQ((*first)->deps, std::vector<std::uint64_t>{3});  // the first external dependency
  EXPECT_EQ((*first)->extra, hex("01 02"));
  auto back = bundle->storage().to_changes();
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*back)[i].hash(), all[i].hash()) << i;
    // Equal bytes also show that nothing was normalized or reordered on the way.
    EXPECT_TRUE(std::ranges::equal((*back)[i].bytes(), all[i].bytes())) << i;
  }
  // The same bytes come out again from the rebuilt changes.
  EXPECT_EQ(write_bundle(*back), bytes);
}

// Gives the text of the first stage that fails, or the number of changes when none does. Input
// that runs out is reported separately, with the count of bytes still wanted.
std::string outcome(const std::vector<std::uint8_t>& data) {
  const auto chunk = write_chunk(ChunkType::Bundle, data);
  auto h = parse_chunk_header(parse::Input(chunk));
  auto parsed = BundleStorage::parse(h->rest, h->value);
  if (!parsed) {
    if (parsed.error().is_incomplete()) return "incomplete " + std::to_string(parsed.error().needed());
    return parsed.error().err().to_string();
  }
  // Verifying consumes the parsed value, so the stages can't be run in another order or repeated
  // on the same one.
  auto verified = std::move(parsed->value).verify();
  if (!verified) return verified.error().to_string();
  auto changes = verified->to_changes();
  if (!changes) return changes.error().to_string();
  return "ok " + std::to_string(changes->size());
}

TEST(Bundle, ParseVerifyAndUnbundleErrors) {
  // One dependency is announced but only 31 of its 32 bytes follow, so exactly one more is wanted.
  std::vector<std::uint8_t> short_dep = hex("01");
  short_dep.resize(32, 0);
  EXPECT_EQ(outcome(short_dep), "incomplete 1");
  // The rows go roughly from structural errors to errors in the meaning of the columns. The change
  // columns' data comes before the op column list: in the "incomplete 3" row a column claims five
  // bytes and two are left.
  const std::pair<const char*, const char*> cases[] = {
      {"00 00 01 09 00 00", "compression error in change columns"},
      {"00 00 01 02 00 00", "invalid change cols: invalid change column"},
      {"00 00 00 01 02 00", "invalid change cols: invalid op column"},
      {"00 00 00 02 a5 01 00 94 01 00", "columns were not in normalized order"},
      {"00 00 01 01 05 00 01", "incomplete 3"},
      // actor, seq, start op, max op for one change of actor 0 with no ops: max op below start.
      {"00 01 01 aa 04 01 02 03 02 13 02 23 02 7f 00 7f 01 7f 05 7f 03 00", "failed to unbundle: max_op is lower than start_op"},
      // A null actor in the middle of the column is an error, not the end of the rows.
      {"00 01 01 aa 04 01 04 03 02 13 02 23 02 00 01 7f 00 7f 01 7f 01 7f 00 00", "missing value: actor"},
      {"00 01 01 aa 04 01 02 03 02 13 02 23 02 7f 01 7f 01 7f 01 7f 00 00",
       "actor index out of range 1/1"},
      // Extra bytes longer than the extra column.
      {"00 01 01 aa 06 01 02 03 02 13 02 23 02 60 02 67 01 7f 00 7f 01 7f 01 7f 00 7f 05 ee 00",
       "missing value: extra_bytes"},
      // A counter above 32 bits in the start op column.
      {"00 01 01 aa 04 01 02 03 02 13 06 23 02 7f 00 7f 01 7f 80 80 80 80 10 7f 00 00",
       "counter out of range 4294967296"},
      // An op whose id counter is missing while its actor is there.
      {"00 01 01 aa 00 01 21 02 7f 00", "invalid OpId: missing actor or counter"},
      {"00 01 01 aa 00 03 15 03 21 02 23 02 7f 01 6b 7f 00 7f 01", "missing value: action"},
      // Action codes the format does not define, whatever their low byte.
      {"00 01 01 aa 00 04 15 03 21 02 23 02 42 03 7f 01 6b 7f 00 7f 01 7f 81 02",
       "invalid value for valid action (integer between 0 and 7): unexpected integer: 257"},
      {"00 01 01 aa 00 04 15 03 21 02 23 02 42 07 7f 01 6b 7f 00 7f 01 7f 81 80 80 80 80 20",
       "invalid value for valid action (integer between 0 and 7): unexpected integer: 1099511627777"},
      // Dependencies on the change's own row, and past every row and external hash.
      {"00 01 01 aa 06 01 02 03 02 13 02 23 02 50 02 53 02 7f 00 7f 01 7f 01 7f 00 7f 01 7f 00 00",
       "failed to unbundle: dependency index 0 out of range"},
      {"00 01 01 aa 06 01 02 03 02 13 02 23 02 50 02 53 02 7f 00 7f 01 7f 01 7f 00 7f 01 7f 05 00",
       "failed to unbundle: dependency index 5 out of range"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(outcome(hex(bytes)), text) << bytes;

  // Three bytes end before the header does.
  auto tiny = Bundle::try_from(hex("85 6f 4a"));
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error(), "invalid bundle: invalid header: not enough data");
  auto wrong = write_bundle({});
  // Byte 4 is the first byte of the checksum. A mismatch there does not keep try_from from
  // returning a bundle.
  wrong[4] ^= 1;
  EXPECT_TRUE(Bundle::try_from(wrong));
}

}  // namespace
}  // namespace plait::storage
