/*
 * Tests how a single change is written as a chunk, read back and turned into ops for applying.
 * Changes built from authored ops are encoded, then parsed and verified from their bytes, and must
 * encode to the same bytes again. Hand-built chunks cover the error texts, and message sizes
 * around a threshold cover compression. The last tests decode ops through a table that maps the
 * change's own actor numbers to the document's, one op at a time and in runs, and expect equal
 * results.
 */
#include "plait/engine/storage/change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "plait/engine/op_set2/tx_run.h"
#include "plait/engine/storage/change_ops_for_apply.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

// Two bytes long, unlike the others, and sorted first by its leading byte. The tests below rely on
// the order Alice, Bob, Carol.
const ActorId kAlice(hex("aa bb"));
const ActorId kBob(hex("bb"));
const ActorId kCarol(hex("cc"));

// Sets a key in the root object, as the object field is left at its default.
AuthoredOp put(std::string key, ScalarValue v, std::vector<AuthoredId> pred = {}) {
  AuthoredOp op;
  op.key = std::move(key);
  op.action = 1;
  op.val = std::move(v);
  op.pred = std::move(pred);
  return op;
}

// For metadata and ops that are expected to encode; a test of a refused change calls the encoder
// directly.
Change write(const ChangeMeta& meta, const std::vector<AuthoredOp>& ops) {
  auto c = encode_change_chunk(meta, ops);
  EXPECT_TRUE(c);
  return *c;
}

// The data of a change chunk with a hand-made directory and columns after the common fields.
std::vector<std::uint8_t> chunk_with(std::uint64_t start_op, const std::string& directory_and_columns,
                                     const char* others = "00") {
  // No dependencies, a one-byte actor and sequence number 1.
  auto data = hex("00 01 aa 01");
  // Written with a variable length, so that start ops around 32 bits can be tried without changing
  // the rest of the data.
  write_uleb128(data, start_op);
  // Zero time and an empty message come first, then the list of other actors, which is empty
  // unless the caller gives one.
  const auto tail = hex(std::string("00 00 ") + others + " " + directory_and_columns);
  data.insert(data.end(), tail.begin(), tail.end());
  return write_chunk(ChunkType::Change, data);
}

// Joins the two stages into one result: parsing reads the layout, and verifying walks the ops. An
// error text therefore doesn't say which stage it came from.
strata::expected<Change, std::string> parse_and_verify(const std::vector<std::uint8_t>& chunk) {
  auto parsed = parse_change_chunk(parse::Input(chunk));
  if (!parsed) {
    if (parsed.error().is_incomplete()) return strata::unexpected(std::string("incomplete"));
    return strata::unexpected(parsed.error().err().to_string());
  }
  // verify_ops takes this by reference; the tests look at the verified change instead.
  std::uint64_t counter = 0;
  auto verified = std::move(parsed->value).verify_ops(counter);
  if (!verified) return strata::unexpected(verified.error().to_string());
  return std::move(*verified);
}

TEST(ChangeChunk, EmptyChangeLayout) {
  ChangeMeta meta{kAlice, 3, 7, -2, std::string(""), {}, {}};
  const Change c = write(meta, {});
  // In order: no dependencies, the actor's length and its two bytes, sequence 3, start op 7, time
  // -2 as the single signed byte 7e, then zeros for the message length, the other actors and the
  // columns.
  EXPECT_EQ(std::vector<std::uint8_t>(c.data().begin(), c.data().end()),
            hex("00 02 aa bb 03 07 7e 00 00 00"));
  auto back = parse_and_verify(std::vector<std::uint8_t>(c.bytes().begin(), c.bytes().end()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->message());  // an empty message is stored as none
  EXPECT_TRUE(back->ops_data().empty());
  EXPECT_TRUE(back->extra_bytes().empty());
  EXPECT_EQ(back->hash(), c.hash());
}

TEST(ChangeChunk, RoundTripKeepsEveryFieldAndTheExtraBytes) {
  ChangeHash dep;
  dep.bytes.fill(0x11);
  // The ops start at 10, so the six below get the counters 10 to 15 in the order they are added.
  ChangeMeta meta{kAlice, 2, 10, 1700000000000, std::string("hello"), {dep}, hex("de ad be ef")};
  std::vector<AuthoredOp> ops;
  AuthoredOp make_list;
  make_list.key = std::string("list");
  make_list.action = 2;
  ops.push_back(make_list);
  AuthoredOp insert;
  // Op 10 is the list made just above, so a change can refer to objects it creates itself.
  insert.obj = AuthoredId{10, kAlice};
  insert.key = ListHead{};
  insert.insert = true;
  insert.action = 1;
  insert.val = ScalarValue::str("x");
  ops.push_back(insert);
  AuthoredOp mark;
  // Bob and Carol appear through an object, an element key and predecessors. They are not declared
  // anywhere; the writer has to collect them from the ops.
  mark.obj = AuthoredId{5, kCarol};
  mark.key = AuthoredId{4, kBob};
  mark.action = 7;
  mark.expand = true;
  mark.mark_name = "bold";
  mark.val = ScalarValue::boolean(true);
  ops.push_back(mark);
  ops.push_back(put("n", ScalarValue::int_(5), {{3, kAlice}, {3, kCarol}}));
  // 13 is the counter of the put to the same key just above, so the increment targets an op of its
  // own change.
  AuthoredOp inc = put("n", ScalarValue::uint(2), {{13, kAlice}});
  inc.action = 5;
  ops.push_back(inc);
  ops.push_back(put("gone", ScalarValue::null(), {{1, kBob}}));

  const Change c = write(meta, ops);
  // Sorted and without repeats, and without Alice, who is stored as the author.
  EXPECT_EQ(c.other_actors(), (std::vector<ActorId>{kBob, kCarol}));
  // A copy of the bytes, kept as the reference for the final comparison too.
  const std::vector<std::uint8_t> bytes(c.bytes().begin(), c.bytes().end());
  auto back = parse_and_verify(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->hash(), c.hash());
  EXPECT_TRUE(back->header().checksum_valid());
  EXPECT_EQ(back->num_ops(), ops.size());
  EXPECT_EQ(back->dependencies(), meta.dependencies);
  EXPECT_EQ(back->message(), meta.message);
  EXPECT_EQ(back->timestamp(), meta.timestamp);
  EXPECT_EQ(std::vector<std::uint8_t>(back->extra_bytes().begin(), back->extra_bytes().end()),
            meta.extra_bytes);
  // The decoded ops use change-local actor indexes: Alice 0, Bob 1, Carol 2.
  auto it = back->iter_ops();
  std::vector<StoredOp> decoded;
  while (auto op = it.next()) {
    ASSERT_TRUE(op) << op.error().to_string();
    // An empty value inside a successful result marks the end of the ops.
    if (!*op) break;
    decoded.push_back(**op);
  }
  // A failed read would also end the loop, so the count shows that the walk got through all six.
  ASSERT_EQ(decoded.size(), 6u);
  EXPECT_EQ(decoded[1].obj, (ObjId{OpId{10, 0}}));
  EXPECT_EQ(decoded[2].obj, (ObjId{OpId{5, 2}}));
  EXPECT_EQ(std::get<ElemId>(decoded[2].key), (ElemId{OpId{4, 1}}));
  EXPECT_EQ(decoded[2].mark_name, std::optional<std::string>("bold"));
  EXPECT_TRUE(decoded[2].expand);
  // The two counters are equal, so the order comes from the actor: Alice's 0 before Carol's 2.
  EXPECT_EQ(decoded[3].pred, (std::vector<OpId>{{3, 0}, {3, 2}}));
  // Re-encoding the decoded change reproduces the bytes.
  std::vector<AuthoredOp> again;
  // Must match the change's own numbering, with the author first and then the other actors in
  // sorted order. Another order would attach ids to the wrong actors.
  const std::vector<ActorId> actors{kAlice, kBob, kCarol};
  auto authored = [&](OpId id) { return AuthoredId{id.counter, actors[id.actor]}; };
  for (const auto& d : decoded) {
    AuthoredOp op;
    // A root object is left unset, which is how the authored form expresses it.
    if (!d.obj.is_root()) op.obj = authored(d.obj.id);
    // A stored key is either a map key or an element id, and the head of a list is a special
    // element id that has to become ListHead again.
    if (const auto* s = std::get_if<std::string>(&d.key)) op.key = *s;
    else if (std::get<ElemId>(d.key).is_head()) op.key = ListHead{};
    else op.key = authored(std::get<ElemId>(d.key).id);
    op.insert = d.insert;
    op.action = d.action;
    op.val = d.val;
    for (auto p : d.pred) op.pred.push_back(authored(p));
    op.expand = d.expand;
    op.mark_name = d.mark_name;
    again.push_back(op);
  }
  const Change re = write(meta, again);
  EXPECT_EQ(std::vector<std::uint8_t>(re.bytes().begin(), re.bytes().end()), bytes);
}

TEST(ChangeChunk, WriterChecksPredecessorOrder) {
  ChangeMeta meta{kAlice, 1, 1, 0, {}, {}, {}};
  // Predecessors are ordered by counter and then by actor. With both counters at 3, Carol before
  // Bob is out of order.
  const std::vector<AuthoredOp> bad{put("k", ScalarValue::int_(1), {{3, kCarol}, {3, kBob}})};
  auto r = encode_change_chunk(meta, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "pred OpIds out of order");
  // Carol may come first here because 2 is below 3; the actor matters only when counters are
  // equal.
  const std::vector<AuthoredOp> good{put("k", ScalarValue::int_(1), {{2, kCarol}, {3, kBob}})};
  auto ok = encode_change_chunk(meta, good);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->other_actors(), (std::vector<ActorId>{kBob, kCarol}));  // named only by preds
}

TEST(ChangeChunk, ParseAndVerifyErrors) {
  // One op: key string "k" (0x15), action 1 (0x42), a null value (0x56), no preds (0x70).
  const std::string one_op = "04 15 03 42 02 56 02 70 02 7f 01 6b 7f 01 7f 00 7f 00";
  struct Case {
    std::vector<std::uint8_t> chunk;
    const char* error;
  };
  // An empty error text means the chunk is accepted. The start op rows mark the limits: 0 is
  // refused, 4294967295 works for a single op, and a second op after it would need 4294967296. The
  // column rows change the order, the flags, the grouping or the lengths of the one-op layout, so
  // each reaches a different check.
  const Case cases[] = {
      {chunk_with(0, one_op), "leb128 was zero when it was expected to be nonzero"},
      {chunk_with(0xFFFFFFFFull, one_op), ""},
      {chunk_with(0x100000000ull, "00"), "counter too large"},
      // The second op's counter would be 2^32.
      {chunk_with(0xFFFFFFFFull, "04 15 03 42 02 56 02 70 02 02 01 6b 02 01 02 00 02 00"), "counter too large"},
      {chunk_with(1, "02 15 01 13 01 00 00"),
       "failed to parse change columns: columns were not in normalized order"},
      {chunk_with(1, "01 4a 02 7f 01"), "change contained compressed columns"},
      {chunk_with(1, "05 15 03 42 02 56 02 57 01 70 02 7f 01 6b 7f 05 7f 16 61 7f 00"),
       "non numeric argument for inc op"},
      {chunk_with(1, "04 15 03 42 02 56 02 70 02 7f 01 6b 7f 08 7f 00 7f 00"), "unrecognized action index 8"},
      // A group whose member is not an actor column followed by a delta column.
      {chunk_with(1, "05 15 03 42 02 56 02 70 02 72 02 7f 01 6b 7f 01 7f 00 7f 01 7f 05"),
       "invalid change cols: mismatching column at 3."},
      // An unknown column id (12) is ignored.
      {chunk_with(1, "05 15 03 42 02 56 02 70 02 c2 01 01 7f 01 6b 7f 01 7f 00 7f 00 07"), ""},
      // Element key of a non-head actor with counter 0.
      {chunk_with(1, "05 11 02 13 02 42 02 56 02 70 02 7f 01 7f 00 7f 01 7f 00 7f 00", "01 01 bb"),
       "invalid value in column key:counter: element id with counter 0"},
      // A predecessor list longer than its actor column.
      {chunk_with(1, "06 15 03 42 02 56 02 70 02 71 02 73 02 7f 01 6b 7f 01 7f 00 7f 02 7f 00 7f 01"),
       "unexpected null in column pred:actor"},
      // Data lengths past the chunk.
      {chunk_with(1, "01 42 05 7f 01"), "incomplete"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = parse_and_verify(cases[i].chunk);
    // Success becomes an empty string, so accepted and refused rows share one comparison.
    const std::string got = r ? std::string("") : r.error();
    EXPECT_EQ(got, cases[i].error) << i;
  }
}

TEST(CompressedChange, OnlyAbove256BytesAndKeepsThePlainChecksum) {
  // Find message lengths giving plain chunks of exactly 256 and 257 bytes.
  for (std::size_t want : {256u, 257u}) {
    std::optional<Change> found;
    // One more letter adds exactly one byte, since the length fields keep their width in this
    // range. A message of 234 letters gives 256 bytes and one of 235 gives 257, so both sizes are
    // found.
    for (std::size_t n = 200; n < 260 && !found; ++n) {
      Change c = write(ChangeMeta{kAlice, 1, 1, 0, std::string(n, 'm'), {}, {}}, {});
      if (c.bytes().size() == want) found = c;
    }
    ASSERT_TRUE(found);
    const auto packed = found->compressed();
    // 256 bytes is still left plain; compression starts one byte above.
    EXPECT_EQ(packed.has_value(), want == 257);
    if (!packed) continue;
    // Byte 8 is the chunk type, and 2 marks a compressed change.
    EXPECT_EQ((*packed)[8], 2);
    // The checksum stands right after the four leading magic bytes.
    EXPECT_TRUE(std::equal(found->header().checksum.begin(), found->header().checksum.end(),
                           packed->begin() + 4));
    auto h = parse_chunk_header(parse::Input(*packed));
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->value.checksum_valid());  // the checksum is the plain chunk's
  }
}

TEST(ChangeOpsForApply, TranslatesActorsAndNumbersOps) {
  // The first op names no actor but the author, the second names Bob in a predecessor and the
  // third in its object, so each kind of reference is translated.
  std::vector<AuthoredOp> ops{put("a", ScalarValue::int_(1)),
                              put("b", ScalarValue::int_(2), {{1, kBob}})};
  AuthoredOp head;
  head.obj = AuthoredId{9, kBob};
  head.key = ListHead{};
  head.insert = true;
  head.action = 1;
  ops.push_back(head);
  const Change c = write(ChangeMeta{kAlice, 1, 40, 0, {}, {}, {}}, ops);
  // The table is indexed by the change's own actor numbers: Alice, the author, is 0 and becomes 7,
  // and Bob is 1 and becomes 3.
  auto applied = decode_change_ops(c, {ActorIdx{7}, ActorIdx{3}});
  ASSERT_TRUE(applied) << applied.error().message();
  ASSERT_EQ(applied->size(), 3u);
  EXPECT_EQ((*applied)[0].id, (OpId{40, 7}));
  // Op ids aren't listed one by one but counted from the start op, so the third is 40 + 2, under
  // the author's translated actor.
  EXPECT_EQ((*applied)[2].id, (OpId{42, 7}));
  EXPECT_TRUE((*applied)[0].obj.is_root());
  EXPECT_EQ((*applied)[1].pred, (std::vector<OpId>{{1, 3}}));
  EXPECT_EQ((*applied)[2].obj, (ObjId{OpId{9, 3}}));
  EXPECT_TRUE(std::get<ElemId>((*applied)[2].key).is_head());
  EXPECT_EQ((*applied)[2].action, strata::Action::Set);

  // A table too short for Bob fails on the first op naming him.
  auto short_table = decode_change_ops(c, {ActorIdx{7}});
  ASSERT_FALSE(short_table);
  EXPECT_EQ(short_table.error().message(), "invalid actor index `1`");
  // The author's own index 0 has to be in the table as well.
  auto empty = decode_change_ops(c, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid actor index `0`");
}

// An op's fields with a comparable form of each, so a run's characters can be set beside ops.
std::string fields(const op_set2::OpFields& op) {
  std::string out = std::to_string(op.id.counter) + "@" + std::to_string(op.id.actor);
  out += op.obj.is_root() ? " root" : " " + std::to_string(op.obj.id.counter) + "@" + std::to_string(op.obj.id.actor);
  if (const auto* e = std::get_if<ElemId>(&op.key)) {
    out += e->is_head() ? " head" : " " + std::to_string(e->id.counter) + "@" + std::to_string(e->id.actor);
  } else {
    out += " key " + std::get<std::string>(op.key);
  }
  out += op.insert ? " insert " : " ";
  out += std::to_string(static_cast<int>(op.action)) + " " + op.value.to_string();
  for (const OpId& p : op.pred) out += " pred " + std::to_string(p.counter) + "@" + std::to_string(p.actor);
  if (op.expand) out += " expand";
  if (op.mark_name) out += " mark " + *op.mark_name;
  return out;
}

// Every op of the runs decoding, a run's characters each as an op of its own.
std::vector<std::string> expanded(const std::vector<ChangeOp>& ops) {
  std::vector<std::string> out;
  for (const ChangeOp& op : ops) {
    // An op without a run stands for itself; one with a run is replaced by as many ops as the run
    // has pieces.
    if (!op.run) {
      out.push_back(fields(op));
      continue;
    }
    for (std::size_t i = 0; i < op.run->size(); ++i) out.push_back(fields(op.run->op(i)));
  }
  return out;
}

// Reading runs of characters a column run at a time gives exactly the ops read one by one,
// wherever a column's run ends or an op stops being a character (where the bulk read would
// first start, inside it, last), keeps every run character one code point, and keeps a run whole.
TEST(ChangeOpsForApply, RunsReadInBulkAsOpByOp) {
  // Op i of a chain has the counter 40 + i, which the keys and predecessors below are computed
  // from.
  constexpr std::uint64_t kStart = 40;
  const AuthoredId text{9, kBob};
  // A chain of characters at the head of Bob's text: op i follows op i - 1.
  const auto chain = [&](const std::vector<std::string>& pieces) {
    std::vector<AuthoredOp> ops;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      AuthoredOp op;
      op.obj = text;
      if (i == 0) {
        op.key = ListHead{};
      } else {
        // Names the op written just before, so op 5, with counter 45, follows element 44. This
        // unbroken chain is what lets the characters be held as one run.
        op.key = AuthoredId{kStart + i - 1, kAlice};
      }
      op.insert = true;
      op.action = 1;
      op.val = ScalarValue::str(pieces[i]);
      ops.push_back(std::move(op));
    }
    return ops;
  };
  const auto repeat = [](const std::vector<std::string>& unit, std::size_t times) {
    std::vector<std::string> out;
    for (std::size_t t = 0; t < times; ++t) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  // 100 times three pieces. The other two lists also come to 300, so the positions tried below
  // mean the same in each.
  const std::vector<std::string> ascii = repeat({"a", "b", "c"}, 100);
  // Alternating widths: the value metadata is a literal run.
  const std::vector<std::string> wide = repeat({"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}, 75);
  // Two-byte values: the metadata repeats, and only the first byte tells "ab" from a character.
  const std::vector<std::string> twos = repeat({"\xC3\xA9"}, 300);
  using OpEdit = std::function<void(AuthoredOp&)>;
  // A null edit leaves the chain untouched; the others alter a single op in one respect that takes
  // it out of a plain character run.
  struct Row {
    const char* name;
    OpEdit edit;
  };
  const Row rows[] = {
      {"nothing", nullptr},
      {"two characters in one value", [](AuthoredOp& o) { o.val = ScalarValue::str("ab"); }},
      {"a mark name", [](AuthoredOp& o) { o.mark_name = "bold"; }},
      {"expand", [](AuthoredOp& o) { o.expand = true; }},
      {"an update", [&](AuthoredOp& o) {
         // Both parts are needed: an update is no insert, and it names the op it replaces, here
         // the first of the chain.
         o.insert = false;
         o.pred = {{kStart, kAlice}};
       }},
      {"a key back at the head", [](AuthoredOp& o) { o.key = ListHead{}; }},
      {"another object", [](AuthoredOp& o) { o.obj = AuthoredId{8, kCarol}; }},
      {"a number", [](AuthoredOp& o) { o.val = ScalarValue::int_(5); }},
      {"a delete", [&](AuthoredOp& o) {
         o.insert = false;
         o.action = 3;
         o.val = ScalarValue();
         o.pred = {{kStart, kAlice}};
       }},
  };
  // The order is Alice, Bob, Carol. Carol is named only in the row that moves an op to another
  // object; in the other rows the table is longer than the change needs.
  const std::vector<ActorIdx> table{ActorIdx{7}, ActorIdx{3}, ActorIdx{5}};
  for (const auto* pieces : {&ascii, &wide, &twos}) {
    for (const Row& row : rows) {
      // Near the start, in the middle and at the last op, which is 299. The ops after an edited
      // one still follow its counter, so reading has to pick up again correctly behind the break.
      for (std::size_t at : {std::size_t{3}, std::size_t{150}, pieces->size() - 1}) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(at) + " of " + (*pieces)[1]);
        std::vector<AuthoredOp> ops = chain(*pieces);
        if (row.edit) row.edit(ops[at]);
        const Change c = write(ChangeMeta{kAlice, 1, kStart, 0, {}, {}, {}}, ops);
        std::vector<ChangeOp> one_by_one, runs;
        // The op-by-op reader is the reference here, and the run reader is held to its result.
        ASSERT_TRUE(decode_change_ops_into(c, table, one_by_one));
        ASSERT_TRUE(decode_change_runs_into(c, table, runs));
        std::vector<std::string> expected;
        for (const ChangeOp& op : one_by_one) expected.push_back(fields(op));
        // Compares contents, not how the ops are divided into runs, so a reader may split runs
        // around an edit as it needs to.
        EXPECT_EQ(expanded(runs), expected);
        for (const ChangeOp& op : runs) {
          // Testing the run inside the loop condition skips ops that have none.
          for (std::size_t i = 0; op.run && i < op.run->size(); ++i) {
            const std::string_view piece = op.run->piece(i);
            // UTF-8 continuation bytes have 10 as their top two bits, so counting the remaining
            // bytes counts code points. A three-byte character has one leading byte and two
            // continuation bytes, which gives 1.
            EXPECT_EQ(std::count_if(piece.begin(), piece.end(), [](char b) { return (b & 0xC0) != 0x80; }), 1)
                << piece;
          }
        }
        if (!row.edit) {
          // Matching contents alone would also hold for 300 separate ops. This demands that an
          // untouched chain stays together, across whatever column runs it is stored in.
          EXPECT_EQ(runs.size(), 1u);
        }
        // Decoded with the change's own actor numbers and translated after, as the intake does.
        std::vector<ChangeOp> local, translated;
        // This table maps each number to itself, so the ops keep the change's own numbering until
        // the next step.
        ASSERT_TRUE(decode_change_runs_into(c, {ActorIdx{0}, ActorIdx{1}, ActorIdx{2}}, local));
        // The translation takes over the decoded ops, and must reach the runs' ids, objects and
        // keys as well as those of single ops to match the direct decoding.
        ASSERT_TRUE(append_translated(std::move(local), table, translated));
        EXPECT_EQ(expanded(translated), expected);
      }
    }
  }
}

}  // namespace
}  // namespace plait::storage
