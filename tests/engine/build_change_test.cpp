#include "plait/engine/op_set2/change/build_change.h"

#include <gtest/gtest.h>

#include "plait/engine/change.h"
#include "plait/engine/storage/sha256.h"

#include "tests/engine/test_bytes.h"

namespace plait::op_set2 {
namespace {

std::vector<ActorId> one_byte_actors(std::uint8_t n) {
  std::vector<ActorId> out;
  for (std::uint8_t i = 0; i < n; ++i) out.push_back(ActorId(std::vector<std::uint8_t>{i}));
  return out;
}

std::vector<std::uint8_t> body_of(const storage::Change& c) {
  return {c.bytes().begin() + static_cast<std::ptrdiff_t>(c.header().header_size), c.bytes().end()};
}

TxOp map_put(OpId id, ObjId obj, std::string key, std::int64_t v, std::vector<OpId> pred = {}) {
  TxOp t;
  t.id = id;
  t.obj = obj;
  t.key = std::move(key);
  t.action = Action::Set;
  t.value = ScalarValue::int_(v);
  t.pred = std::move(pred);
  return t;
}

TEST(BuildChange, AChangeWithoutOps) {
  const std::vector<ActorId> actors{ActorId(std::vector<std::uint8_t>{0xAA, 0xBB})};
  ChangeGraph graph(1);
  CommitMeta meta;
  meta.seq = 1;
  meta.max_op = 0;
  const storage::Change c = build_change({}, meta, graph, actors);
  // magic, checksum, type 1, length 10 | no deps, actor aa bb, seq 1, start op 1, time 0,
  // message length 0, no other actors, no columns
  EXPECT_EQ(test::to_hex({c.bytes().begin(), c.bytes().end()}),
            "85 6f 4a 83 7d 98 9e b6 01 0a 00 02 aa bb 01 01 00 00 00 00");
  EXPECT_EQ(c.start_op(), 1u);
  EXPECT_EQ(c.num_ops(), 0u);
  EXPECT_EQ(c.header().header_size, 10u);
  EXPECT_TRUE(c.ops_data().empty());
  const ChangeHash hash = c.hash();
  EXPECT_EQ(test::to_hex({hash.bytes.begin(), hash.bytes.begin() + 4}), "7d 98 9e b6");
}

TEST(BuildChange, OtherActorsAreNumberedByDocumentIndex) {
  // Own actor 3; the op refers to actor 5 (its object) and actor 2 (its predecessor).
  const auto actors = one_byte_actors(6);
  ChangeGraph graph(6);
  CommitMeta meta;
  meta.actor = 3;
  meta.seq = 1;
  meta.max_op = 8;
  const TxOp op = map_put(OpId{8, 3}, ObjId{OpId{7, 5}}, "k", 1, {OpId{4, 2}});
  const storage::Change c = build_change(std::span(&op, 1), meta, graph, actors);
  EXPECT_EQ(test::to_hex(body_of(c)),
            // no deps | actor 03 | seq 1 | start op 8 | time 0 | no message
            "00 01 03 01 08 00 00 "
            // two other actors: 02 as 1, 05 as 2
            "02 01 02 01 05 "
            // ten columns: object actor and counter, key string, insert, action, value
            // metadata and value, predecessor count, actor and counter; lone values are
            // literal runs of one (7f)
            "0a 01 02 02 02 15 03 34 01 42 02 56 02 57 01 70 02 71 02 73 02 "
            "7f 02 7f 07 7f 01 6b 01 7f 01 7f 14 01 7f 01 7f 01 7f 04");
  ASSERT_EQ(c.other_actors().size(), 2u);
  EXPECT_EQ(c.other_actors()[0], actors[2]);
  EXPECT_EQ(c.other_actors()[1], actors[5]);
}

TEST(BuildChange, MessageExtraBytesAndHeadKey) {
  const auto actors = one_byte_actors(1);
  ChangeGraph graph(1);
  CommitMeta meta;
  meta.seq = 1;
  meta.max_op = 1;
  TxOp ins;
  ins.id = OpId{1, 0};
  ins.obj = ObjId{OpId{1, 0}};
  ins.key = ElemId::head();
  ins.insert = true;
  ins.value = ScalarValue::str("x");
  const storage::Change absent = build_change(std::span(&ins, 1), meta, graph, actors);
  meta.message = "";
  const storage::Change empty = build_change(std::span(&ins, 1), meta, graph, actors);
  EXPECT_EQ(absent.hash(), empty.hash());
  EXPECT_TRUE(std::ranges::equal(absent.bytes(), empty.bytes()));
  // The head: null key actor (no 0x11 column) and key counter 0.
  const auto& cols = absent.ops_meta();
  EXPECT_TRUE(cols.key_actor.empty());
  EXPECT_EQ(test::to_hex({absent.ops_data().begin() + static_cast<std::ptrdiff_t>(cols.key_counter.start),
                          absent.ops_data().begin() + static_cast<std::ptrdiff_t>(cols.key_counter.end)}),
            "7f 00");

  // Extra bytes go after the columns with no length before them.
  meta.extra_bytes = {0xE1, 0xE2};
  const storage::Change extra = build_change(std::span(&ins, 1), meta, graph, actors);
  const auto b = extra.bytes();
  EXPECT_EQ(test::to_hex({b.end() - 2, b.end()}), "e1 e2");
  EXPECT_EQ(extra.bytes().size(), absent.bytes().size() + 2);
  EXPECT_EQ(test::to_hex({extra.extra_bytes().begin(), extra.extra_bytes().end()}), "e1 e2");

  // A body of 128 bytes or more takes a two-byte length.
  meta.message = std::string(120, 'm');
  EXPECT_EQ(build_change(std::span(&ins, 1), meta, graph, actors).header().header_size, 11u);
}

TEST(BuildChange, ColumnsThatHoldNothingAreLeftOut) {
  const auto actors = one_byte_actors(1);
  ChangeGraph graph(1);
  CommitMeta meta;
  meta.seq = 1;
  meta.max_op = 3;
  std::vector<TxOp> ops;
  for (std::uint32_t i = 1; i <= 3; ++i) ops.push_back(map_put(OpId{i, 0}, ObjId::root(), "k" + std::to_string(i), 0));
  const storage::Change c = build_change(ops, meta, graph, actors);
  std::vector<std::uint32_t> specs;
  for (const auto& col : c.ops_meta().specs()) specs.push_back(col.spec.word);
  // No object, key element, expand or mark-name columns; the insert column is a run of 3 false.
  EXPECT_EQ(specs, (std::vector<std::uint32_t>{0x15, 0x34, 0x42, 0x56, 0x57, 0x70}));
  const auto ins = c.ops_meta().insert;
  EXPECT_EQ(test::to_hex({c.ops_data().begin() + static_cast<std::ptrdiff_t>(ins.start),
                          c.ops_data().begin() + static_cast<std::ptrdiff_t>(ins.end)}),
            "03");
}

// A commit's change is assembled from what it wrote, not read back: every field must be what
// a reader of its bytes finds, whichever way its actors were numbered.
TEST(BuildChange, TheChangeIsWhatItsBytesRead) {
  const auto actors = one_byte_actors(3);
  ChangeGraph graph(3);
  CommitMeta first;
  first.actor = 2;
  first.seq = 1;
  first.max_op = 0;
  ASSERT_FALSE(graph.add_change(change::Change::from_verified(build_change({}, first, graph, actors)), 2));

  TxOp ins;
  ins.id = OpId{5, 1};
  ins.obj = ObjId{OpId{2, 1}};
  ins.key = ElemId{OpId{4, 1}};
  ins.insert = true;
  ins.value = ScalarValue::str("\xC3\xA9");
  TxOp del;
  del.id = OpId{6, 1};
  del.obj = ObjId{OpId{2, 1}};
  del.key = ElemId{OpId{3, 1}};
  del.action = Action::Delete;
  del.pred = {OpId{3, 1}};
  TxOp mark;
  mark.id = OpId{7, 1};
  mark.obj = ObjId{OpId{2, 1}};
  mark.key = ElemId::head();
  mark.insert = true;
  mark.action = Action::Mark;
  mark.mark_name = "bold";
  mark.expand = true;
  mark.value = ScalarValue::boolean(true);
  const TxOp put = map_put(OpId{8, 1}, ObjId::root(), "k", -3, {OpId{1, 0}, OpId{6, 1}});
  const TxOp inc = [] {
    TxOp t = map_put(OpId{9, 1}, ObjId::root(), "n", 2, {OpId{4, 2}});
    t.action = Action::Increment;
    return t;
  }();

  struct Case {
    const char* name;
    std::vector<TxOp> ops;
    std::optional<std::string> message;
    std::vector<std::uint8_t> extra;
  };
  const std::vector<Case> cases{
      {"own actor only", {ins, del, mark}, std::nullopt, {}},
      {"other actors", {ins, del, mark, put, inc}, "a message", {0x01, 0x02}},
      // The buffers keep the size a long change gave them: the short one after it is its own
      // bytes alone.
      {"long message", {ins, put}, std::string(3000, 'm'), std::vector<std::uint8_t>(200, 0x5A)},
      {"empty message", {ins}, "", {}},
      {"no ops", {}, "m", {0x7F}},
  };
  ChangeBuffers shared;  // as a committer keeps them, from case to case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitMeta meta;
    meta.actor = 1;
    meta.seq = 1;
    meta.deps = {0};
    meta.max_op = 4 + c.ops.size();
    meta.timestamp = -12;
    meta.message = c.message;
    meta.extra_bytes = c.extra;
    std::vector<TxOp> ops = c.ops;
    for (std::size_t i = 0; i < ops.size(); ++i) ops[i].id = OpId{static_cast<std::uint32_t>(5 + i), 1};
    const storage::Change built = build_change(ops, meta, graph, actors);
    // Written over the last case's buffers, the change keeps nothing of that one's fields.
    const storage::Change& reused = build_change(ops, {}, meta, graph, actors, IdOrder::by_index(), shared);
    EXPECT_TRUE(std::ranges::equal(built.bytes(), reused.bytes()));
    EXPECT_EQ(built.message(), reused.message());
    EXPECT_EQ(built.other_actors(), reused.other_actors());
    EXPECT_EQ(built.dependencies(), reused.dependencies());
    EXPECT_EQ(built.num_ops(), reused.num_ops());
    EXPECT_TRUE(std::ranges::equal(built.extra_bytes(), reused.extra_bytes()));

    auto parsed = storage::parse_change_chunk(parse::Input(built.bytes()));
    ASSERT_TRUE(parsed.has_value());
    std::uint64_t counter = 0;
    auto read = std::move(parsed->value).verify_ops(counter);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(built.hash(), read->hash());
    EXPECT_EQ(built.header().header_size, read->header().header_size);
    EXPECT_EQ(built.header().data_len, read->header().data_len);
    EXPECT_EQ(built.dependencies(), read->dependencies());
    EXPECT_EQ(built.actor(), read->actor());
    EXPECT_EQ(built.other_actors(), read->other_actors());
    EXPECT_EQ(built.seq(), read->seq());
    EXPECT_EQ(built.start_op(), read->start_op());
    EXPECT_EQ(built.timestamp(), read->timestamp());
    EXPECT_EQ(built.message(), read->message());
    EXPECT_EQ(built.num_ops(), read->num_ops());
    EXPECT_TRUE(built.verified());
    EXPECT_EQ(built.ops_meta().specs(), read->ops_meta().specs());
    EXPECT_TRUE(std::ranges::equal(built.ops_data(), read->ops_data()));
    EXPECT_TRUE(std::ranges::equal(built.extra_bytes(), read->extra_bytes()));
    auto a = built.iter_ops(), b = read->iter_ops();
    for (;;) {
      auto x = a.next();
      auto y = b.next();
      ASSERT_TRUE(x.has_value() && y.has_value());
      ASSERT_EQ(*x, *y);
      if (!*x) break;
    }
  }
}

// Ops of every kind the columns tell apart: sequence and map keys, the head, other objects,
// actors whose local index takes two bytes, every value kind, zero to two predecessors, marks.
std::vector<TxOp> varied_ops() {
  const auto op = [](ObjId obj, Key key, bool insert, Action action, ScalarValue value, std::vector<OpId> pred) {
    TxOp t;
    t.id = OpId{300, 2};
    t.obj = obj;
    t.key = std::move(key);
    t.insert = insert;
    t.action = action;
    t.value = value;
    t.pred = std::move(pred);
    return t;
  };
  static const std::vector<std::uint8_t> long_bytes(130, 9);
  const ObjId text{OpId{1, 2}};
  const ObjId far{OpId{1u << 20, 7}};
  std::vector<TxOp> ops{
      op(text, ElemId::head(), true, Action::Set, ScalarValue::str("a"), {}),
      op(text, ElemId{OpId{299, 2}}, true, Action::Set, ScalarValue::str("\xF0\x9F\x98\x80"), {}),
      op(far, ElemId{OpId{5000, 7}}, false, Action::Delete, ScalarValue(), {OpId{5000, 7}}),
      op(ObjId::root(), std::string("key"), false, Action::Set, ScalarValue::int_(-70), {OpId{200, 2}}),
      op(ObjId::root(), std::string(""), false, Action::Set, ScalarValue::f64(0.5), {}),
      op(ObjId::root(), std::string(200, 'k'), false, Action::MakeText, ScalarValue(), {}),
      op(text, std::string("n"), false, Action::Increment, ScalarValue::int_(1u << 30), {OpId{7, 7}}),
      op(far, ElemId{OpId{1, 0}}, true, Action::Set, ScalarValue::bytes(long_bytes), {}),
  };
  TxOp mark = op(text, ElemId{OpId{3, 2}}, true, Action::Mark, ScalarValue::boolean(true), {});
  mark.mark_name = "bold";
  mark.expand = true;
  ops.push_back(mark);
  mark.expand = false;
  mark.value = ScalarValue();
  ops.push_back(mark);
  return ops;
}

// A lone op's columns are written by their own short path: they must be the bytes the general
// encoder writes for it, whatever the op holds and however its actors are numbered.
TEST(BuildChange, ALoneOpIsEncodedAsTheGeneralEncoderWouldEncodeIt) {
  const std::vector<TxOp> ops = varied_ops();
  const auto own = [](std::uint32_t) { return std::uint32_t{0}; };
  const auto spread = [](std::uint32_t a) { return a * 90; };  // two-byte local indexes
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    for (int mapping = 0; mapping < 2; ++mapping) {
      std::vector<std::uint8_t> general{0xAA}, lone{0xAA};
      const auto g = mapping ? storage::encode_change_op_columns(std::span<const TxOp>(&ops[i], 1), spread, general)
                             : storage::encode_change_op_columns(std::span<const TxOp>(&ops[i], 1), own, general);
      const auto l = mapping ? storage::encode_lone_change_op(ops[i], spread, lone)
                             : storage::encode_lone_change_op(ops[i], own, lone);
      EXPECT_EQ(test::to_hex(lone), test::to_hex(general));
      std::vector<std::uint8_t> gd, ld;
      g.write_directory(gd);
      l.write_directory(ld);
      EXPECT_EQ(test::to_hex(ld), test::to_hex(gd));
    }
  }
}

// A change's op columns are part of its hash, so the general encoder must keep writing the
// bytes it always wrote: every kind of op, typed and deleted runs, literal runs and their seams.
TEST(BuildChange, TheGeneralEncoderKeepsItsBytes) {
  std::vector<TxOp> ops = varied_ops();
  const ObjId text{OpId{1, 2}};
  for (std::uint32_t i = 0; i < 6; ++i) {  // typed: each character after the one before
    TxOp t;
    t.obj = text;
    t.key = ElemId{OpId{400 + i, 2}};
    t.insert = true;
    t.value = ScalarValue::str(i % 3 ? "x" : "yz");
    ops.push_back(t);
  }
  for (std::uint32_t i : {3u, 4u, 5u, 9u, 2u}) {  // deleted, partly in a run
    TxOp t;
    t.obj = text;
    t.key = ElemId{OpId{400 + i, i == 2 ? 7u : 2u}};
    t.action = Action::Delete;
    t.pred = {OpId{400 + i, 2}};
    ops.push_back(t);
  }
  const auto own = [](std::uint32_t) { return std::uint32_t{0}; };
  const auto spread = [](std::uint32_t a) { return a * 90; };
  std::vector<std::uint8_t> own_bytes{0xAA}, spread_bytes{0xAA};
  const auto o = storage::encode_change_op_columns(std::span<const TxOp>(ops), own, own_bytes);
  const auto s = storage::encode_change_op_columns(std::span<const TxOp>(ops), spread, spread_bytes);
  o.write_directory(own_bytes);
  s.write_directory(spread_bytes);
  // The digests of the bytes written before the encoder took whole runs.
  const auto digest = [](const std::vector<std::uint8_t>& b) {
    const auto d = storage::sha256(b, {});
    return test::to_hex(std::vector<std::uint8_t>(d.begin(), d.begin() + 8));
  };
  EXPECT_EQ(own_bytes.size(), 543u);
  EXPECT_EQ(digest(own_bytes), "40 c1 a4 da e6 65 ef e8");
  EXPECT_EQ(spread_bytes.size(), 570u);
  EXPECT_EQ(digest(spread_bytes), "0d 5b 72 8a 54 70 f6 1f");
}

}  // namespace
}  // namespace plait::op_set2
