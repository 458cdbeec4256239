#include "plait/engine/storage/bundle/bundle_builder.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/load.h"
#include "tests/engine/change_history.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using S = plait::ScalarValue;

std::vector<BundleRecord> records_of(const test::History& h, std::vector<std::size_t> which) {
  std::vector<BundleRecord> out;
  for (std::size_t i : which) out.push_back(bundle_record(h.changes[i], h.graph.actor(*h.graph.node_for_hash(h.changes[i].hash()))));
  return out;
}

// Actor 0 makes a list and a text with marks, actor 1 edits the list and deletes from it,
// actor 2 overwrites and deletes map keys.
test::History history() {
  test::History h(3);
  h.begin(0);
  const ObjId list{h.put(ObjId::root(), "list", {}, ObjType::List)};
  const ObjId text{h.put(ObjId::root(), "text", {}, ObjType::Text)};
  for (int i = 0; i < 4; ++i) h.insert(text, static_cast<std::uint64_t>(i), S::str("t"));
  h.mark(text, 1, "bold", true);
  h.put(ObjId::root(), "k", S::str("zero"));
  h.commit("zero");
  h.begin(1);
  for (int i = 0; i < 6; ++i) h.insert(list, static_cast<std::uint64_t>(i), S::int_(i));
  h.commit();
  h.begin(1);
  h.delete_index(list, 2);
  h.put(ObjId::root(), "k", S::str("one"));
  h.commit(std::nullopt, -5);
  h.begin(2);
  h.del(ObjId::root(), "k");
  h.insert(list, 0, S::uint(9));
  h.commit("two");
  return h;
}

TEST(BundleBuilder, RoundTripsChangesThroughABundle) {
  const test::History h = history();
  for (const std::vector<std::size_t>& which :
       {std::vector<std::size_t>{0, 1, 2, 3}, std::vector<std::size_t>{1, 2}, std::vector<std::size_t>{3}, std::vector<std::size_t>{}}) {
    const Bundle bundle = bundle_from_meta(h.os, records_of(h, which));
    auto changes = bundle_to_changes(bundle);
    ASSERT_TRUE(changes) << changes.error().message();
    ASSERT_EQ(changes->size(), which.size());
    for (std::size_t i = 0; i < which.size(); ++i)
      EXPECT_TRUE(std::ranges::equal((*changes)[i].raw_bytes(), h.changes[which[i]].raw_bytes())) << which[i];
  }
}

TEST(BundleBuilder, DepsByPositionOrOutsideHash) {
  const test::History h = history();
  // Change 2 depends on change 1 (in the bundle, position 0) only.
  const Bundle two = bundle_from_meta(h.os, records_of(h, {1, 2}));
  auto rows = two.iter_changes();
  EXPECT_EQ((*rows.next())->deps, std::vector<std::uint64_t>{2});  // change 0, outside
  EXPECT_EQ((*rows.next())->deps, std::vector<std::uint64_t>{0});
  EXPECT_EQ(two.storage().dependencies(), std::vector<ChangeHash>{h.changes[0].hash()});

  // A change listed before its dependency names it as an outside hash, listed once.
  const Bundle reversed = bundle_from_meta(h.os, records_of(h, {2, 1}));
  auto back = reversed.iter_changes();
  EXPECT_EQ((*back.next())->deps, std::vector<std::uint64_t>{2});
  EXPECT_EQ((*back.next())->deps, std::vector<std::uint64_t>{3});
  EXPECT_EQ(reversed.storage().dependencies(), (std::vector<ChangeHash>{h.changes[1].hash(), h.changes[0].hash()}));
  // And so does not unbundle: the bundle does not hold what it depends on first.
  auto changes = bundle_to_changes(reversed);
  ASSERT_TRUE(changes);
  EXPECT_EQ((*changes)[0].hash(), h.changes[2].hash());

  // Only the actors the bundled changes use, in document order, from 0.
  EXPECT_EQ(bundle_from_meta(h.os, records_of(h, {3})).storage().actors(),
            (std::vector<ActorId>{h.os.actors()[0], h.os.actors()[1], h.os.actors()[2]}));
  EXPECT_EQ(bundle_from_meta(h.os, records_of(h, {1})).storage().actors(),
            (std::vector<ActorId>{h.os.actors()[0], h.os.actors()[1]}));
}

TEST(BundleBuilder, TheChangeColumnsOfTwoChanges) {
  // A (no deps) and B (on A and on X, which is not bundled), one op each.
  test::History h(1);
  h.begin(0, std::vector<ChangeHash>{});
  h.put(ObjId::root(), "a", S::int_(1));
  h.commit();
  h.begin(0, std::vector<ChangeHash>{});
  h.put(ObjId::root(), "x", S::int_(2));
  h.commit();
  h.begin(0, std::vector<ChangeHash>{h.changes[0].hash(), h.changes[1].hash()});
  h.put(ObjId::root(), "b", S::int_(3));
  h.commit();
  const auto bytes = write_bundle_from_meta(h.os, records_of(h, {0, 2}));
  // After the header: one outside hash (X), one actor (10 01), then the change columns.
  std::vector<std::uint8_t> expected{0x01};
  const ChangeHash x = h.changes[1].hash();
  expected.insert(expected.end(), x.bytes.begin(), x.bytes.end());
  // B lists its deps in hash order: A is index 0, X (outside) index 2.
  const bool a_first = h.changes[0].hash() < x;
  const auto rest = test::hex(
      std::string("01 02 10 01 "
                  // actor, seq, start op, max op, time, dep count, dep indexes, extra-bytes length
                  "08 01 02 03 03 13 03 23 03 33 02 50 03 53 03 60 02 "
                  "02 00 7e 01 02 7e 01 02 7e 01 02 02 00 7e 00 02 ") +
      (a_first ? "7e 00 02" : "7e 02 7e") + " 02 00");
  expected.insert(expected.end(), rest.begin(), rest.end());
  const std::size_t header = 10 + (bytes.size() - 10 >= 128 ? 1 : 0);
  ASSERT_GT(bytes.size(), header + expected.size());
  EXPECT_EQ(test::to_hex({bytes.begin() + static_cast<std::ptrdiff_t>(header),
                          bytes.begin() + static_cast<std::ptrdiff_t>(header + expected.size())}),
            test::to_hex(expected));
  auto changes = bundle_to_changes(*Bundle::try_from(bytes));
  ASSERT_TRUE(changes);
  EXPECT_EQ((*changes)[1].hash(), h.changes[2].hash());
}

TEST(BundleBuilder, UnfinishableBundlesAreErrors) {
  const test::History h = history();
  // A change whose ops are not all in the bundle: rows claim more ops than the op rows hold.
  auto records = records_of(h, {3});
  records[0].max_op += 1;
  auto short_of_ops = bundle_to_changes(bundle_from_meta(h.os, records));
  ASSERT_FALSE(short_of_ops);
  EXPECT_EQ(short_of_ops.error().message(), "failed to unbundle: missing ops");
  // Loading such a bundle stops there with an error, keeping the changes before it.
  std::vector<std::uint8_t> input(h.changes[0].raw_bytes().begin(), h.changes[0].raw_bytes().end());
  const auto bad = write_bundle_from_meta(h.os, records);
  input.insert(input.end(), bad.begin(), bad.end());
  const ChangeGraph empty;
  const auto loaded = load_changes(parse::Input(input), TextEncoding::UnicodeCodePoint, empty);
  ASSERT_TRUE(loaded.partial);
  EXPECT_EQ(loaded.partial->error.to_string(), "a bundle contained an invalid change");
  ASSERT_EQ(loaded.changes.size(), 1u);
  EXPECT_EQ(loaded.changes[0].hash(), h.changes[0].hash());
}

}  // namespace
}  // namespace plait::storage
