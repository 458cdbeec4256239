// Ending a transaction whose ops are already in the op set: a rollback takes every op out
// again, leaving the document exactly as it was when the transaction opened; a commit records
// them as one change that saves, loads and is handed out like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plait/engine/plait.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/tx_writer.h"

namespace plait::test {
namespace {

// Runs small writing functions inside a transaction and checks the document once that transaction
// has ended. received_base builds a document with rows of two other actors, shapes() lists short
// writes against it, and random_writes makes longer seeded sequences. The rollback tests take a
// snapshot, write through a TxWriter, end the transaction and compare a second snapshot with the
// first, while the commit tests go through commit and mostly end in expect_loads_back. The first
// snapshot has to come before the transaction opens, because our actor joins the op set's table
// while it runs. The default ObjId here stands for the root map.
const ObjId kRoot{};

using Shape = std::function<void(TxWriter&)>;

// Everything a rollback must give back, from the columns to what the readers answer.
struct Snapshot {
  std::string dump;
  // A null row is held as an empty optional, so the place of each null counts in the comparison as
  // well as the values.
  std::vector<std::optional<std::int64_t>> inc;
  std::vector<std::optional<strata::MarkIndexValue>> marks;
  // Ordered maps keyed by counter and actor index, so comparing two snapshots does not depend on
  // the order in which the op set walks its own tables. The actor half is an index into the actor
  // table: if a rollback left that table shifted, the keys would differ.
  std::map<std::pair<std::uint32_t, std::uint32_t>, MarkData> mark_data;
  std::map<std::pair<std::uint32_t, std::uint32_t>, op_set2::ObjInfo> objects;
  std::vector<std::string> reads;
  hydrate::Value value;
  std::vector<std::uint8_t> saved;
};

// next() returns an optional that is empty at the end of the column. The item inside can itself be
// an optional, as it is for inc and marks, so the dereference strips only the outer layer: a null
// row is pushed as an empty item and does not end the loop.
template <class Col>
auto items(const Col& col) {
  std::vector<typename Col::Item> out;
  auto it = col.iter();
  while (auto v = it.next()) out.push_back(*v);
  return out;
}

// Looks at the document from two sides, the stored rows and index columns and the answers of the
// public readers, so an index left stale is noticed even where the rows are right.
Snapshot snapshot(const Plait& doc) {
  Snapshot s;
  std::ostringstream dump;
  doc.op_set().dump(dump);
  s.dump = dump.str();
  const auto& index = doc.op_set().cols().index;
  s.inc = items(index.inc);
  s.marks = items(index.mark.data());
  for (const auto& [id, data] : index.mark.cache()) s.mark_data.emplace(std::pair{id.counter, id.actor}, data);
  for (const auto& [obj, info] : doc.op_set().obj_info())
    s.objects.emplace(std::pair{obj.id.counter, obj.id.actor}, info);
  // The root is listed by hand because the op set's object table has no entry for it: a new
  // document expects that table to be empty.
  std::vector<std::pair<ExId, ObjType>> objs{{ExId(), ObjType::Map}};
  for (const auto& [key, info] : s.objects) objs.emplace_back(doc.id_to_exid(OpId{key.first, key.second}), info.obj_type);
  for (const auto& [id, type] : objs) {
    // A text that cannot be read becomes "?" and a failed marks read leaves the marks part out, so
    // a reader that stops working after a rollback also shows up as a difference between the
    // strings.
    std::string read = id.to_string() + " len " + std::to_string(doc.length_for(id)) + " keys";
    auto keys = doc.keys_for(id);
    while (auto k = keys.next()) read += " " + *k;
    if (type == ObjType::Text) read += " text " + doc.text_for(id).value_or("?");
    if (auto m = doc.marks_for(id)) read += " marks " + std::to_string(m->size());
    s.reads.push_back(read);
  }
  s.value = doc.hydrate();
  s.saved = doc.save_nocompress();
  return s;
}

// Uses EXPECT throughout, so one bad rollback reports each part that differs instead of stopping
// at the first. A differing value is reported without being printed; the dump and the reads then
// show where to look.
void expect_same(const Snapshot& after, const Snapshot& before) {
  EXPECT_EQ(after.dump, before.dump);
  EXPECT_EQ(after.inc, before.inc);
  EXPECT_EQ(after.marks, before.marks);
  EXPECT_EQ(after.mark_data, before.mark_data);
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.reads, before.reads);
  EXPECT_TRUE(after.value == before.value);
  EXPECT_EQ(after.saved, before.saved);
}

// The saved document loads back to the same heads, values and columns.
void expect_loads_back(const Plait& doc) {
  LoadOptions options;
  // The copy is loaded with the document's own encoding, so that both count text in the same
  // units.
  options.text_encoding = doc.text_encoding();
  auto loaded = Plait::load_with_options(doc.save(), options);
  // In a helper ASSERT returns from the helper only. It keeps the lines below from dereferencing a
  // failed load, but the calling test goes on.
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->get_heads(), doc.get_heads());
  EXPECT_TRUE(loaded->hydrate() == doc.hydrate());
  std::ostringstream ours, theirs;
  doc.op_set().dump(ours);
  loaded->op_set().dump(theirs);
  EXPECT_EQ(theirs.str(), ours.str());
}

// Commits one transaction of the shape under the document's actor.
ChangeHash commit(Plait& doc, const Shape& shape) {
  // The writer works on tx by reference, so the shape must finish before tx is moved into
  // commit(), which ends the transaction.
  auto tx = doc.transaction();
  TxWriter w(tx);
  shape(w);
  auto [hash, log] = std::move(tx).commit();
  // The hash is optional, so it is checked before the dereference. A shape passed here has to make
  // at least one op.
  STRATA_CHECK(hash.has_value(), "a transaction with ops makes a change");
  return *hash;
}

// Rows of two actors that our actor (0x80) sorts between, with concurrent values at a key, in
// the list and in the text, received as one batch.
Plait received_base(TextEncoding enc) {
  // The base is the same on each call: fixed actors, fixed values, no commit time. It ends with
  // title holding "b" and "a2" side by side, n at 1 + 2 = 3, the list reading "bee", 1, 2 after
  // the deletion of 0, and the text "!hey" plus an emoji. The indexes used in shapes() count on
  // this content.
  Plait a = Plait::new_with_encoding(enc).with_actor(actor_n(0x20));
  commit(a, [](TxWriter& w) {
    w.put(kRoot, "title", plait::ScalarValue::str("a"));
    w.put(kRoot, "n", plait::ScalarValue::counter(1));
    const ObjId list = w.make(kRoot, "list", ObjType::List);
    for (int i = 0; i < 3; ++i) w.insert(list, i, plait::ScalarValue::int_(i));
    w.splice_text(w.make(kRoot, "text", ObjType::Text), 0, "hey\xF0\x9F\x98\x80");
    w.put(w.make(kRoot, "m", ObjType::Map), "x", plait::ScalarValue::int_(1));
  });
  // b forks before a's second commit, so neither of the two later changes has seen the other. That
  // is what makes their writes concurrent and leaves two heads.
  Plait b = a.fork();
  b.set_actor(actor_n(0xE0));
  commit(b, [](TxWriter& w) {
    w.put(kRoot, "title", plait::ScalarValue::str("b"));
    w.insert(w.obj_at(kRoot, "list"), 1, plait::ScalarValue::str("bee"));
    w.splice_text(w.obj_at(kRoot, "text"), 0, "!");
    w.increment(kRoot, "n", 2);
  });
  commit(a, [](TxWriter& w) {
    w.put(kRoot, "title", plait::ScalarValue::str("a2"));
    w.update_at(w.obj_at(kRoot, "list"), 0, std::nullopt);
  });
  patches::PatchLog ignored;
  STRATA_CHECK(a.apply_changes_log_patches(a.get_changes_added(b), ignored).has_value(), "the batch applies");
  // The actor changes only after the batch is in. Nothing has been written under 0x80 yet, so the
  // first transaction of a test is also the one that brings this actor into the table.
  a.set_actor(actor_n(0x80));
  return a;
}

// Each shape runs once to be rolled back and once to be committed, in each encoding. It must make
// at least one op, or the pending count in the rollback test and the check in commit fail.
const std::vector<std::pair<const char*, Shape>>& shapes() {
  static const std::vector<std::pair<const char*, Shape>> table = {
      {"map put", [](TxWriter& w) { w.put(kRoot, "new", plait::ScalarValue::str("v")); }},
      {"overwrite with preds", [](TxWriter& w) {
         // Two concurrent titles are visible in the base, so the first put overwrites both of
         // them, while the second overwrites our own op from the same transaction.
         w.put(kRoot, "title", plait::ScalarValue::str("z"));
         w.put(kRoot, "title", plait::ScalarValue::str("zz"));
       }},
      {"delete", [](TxWriter& w) {
         // The first delete covers a key with two concurrent values, the second a key with one
         // value inside a nested map.
         w.del(kRoot, "title");
         w.del(w.obj_at(kRoot, "m"), "x");
       }},
      {"counter and increment", [](TxWriter& w) {
         w.put(kRoot, "c", plait::ScalarValue::counter(5));
         // One increment lands on a counter made in this transaction (5 + 3 = 8), the next on one
         // received from others (3 - 1 = 2), so a rollback has to restore the old total of a row
         // it keeps.
         w.increment(kRoot, "c", 3);
         w.increment(kRoot, "n", -1);
       }},
      {"make map with children", [](TxWriter& w) {
         const ObjId child = w.make(kRoot, "child", ObjType::Map);
         w.put(child, "k", plait::ScalarValue::int_(1));
         w.insert(w.make(child, "inner", ObjType::List), 0, plait::ScalarValue::str("x"));
       }},
      {"make list and text with children", [](TxWriter& w) {
         const ObjId list = w.obj_at(kRoot, "list");
         // An object is named by the op that made it, so the id returned by the insert becomes the
         // ObjId of the new list.
         const ObjId inner = ObjId{w.insert(list, 1, {}, ObjType::List)};
         w.insert(inner, 0, plait::ScalarValue::boolean(true));
         w.splice_text(ObjId{w.insert(inner, 1, {}, ObjType::Text)}, 0, "in");
         w.put(ObjId{w.insert(list, 0, {}, ObjType::Map)}, "k", plait::ScalarValue::null());
         w.splice_text(w.make(kRoot, "text", ObjType::Text), 0, "new");  // replaces the old text
       }},
      {"list insert, overwrite, delete", [](TxWriter& w) {
         const ObjId list = w.obj_at(kRoot, "list");
         w.insert(list, 0, plait::ScalarValue::str("front"));
         // Index 4 is an append: the base list has three visible elements and "front" makes four.
         // The updates then hit "bee" at 1 and the old 1 at 2, leaving "front", "over", 2, "end".
         w.insert(list, 4, plait::ScalarValue::str("end"));
         w.update_at(list, 1, plait::ScalarValue::str("over"));
         w.update_at(list, 2, std::nullopt);
       }},
      {"ops on our own elements", [](TxWriter& w) {
         const ObjId list = w.obj_at(kRoot, "list");
         // The element is inserted, overwritten and deleted by us, so the list reads as before
         // although three more rows exist. The key "once" does the same in a map.
         w.insert(list, 2, plait::ScalarValue::int_(7));
         w.update_at(list, 2, plait::ScalarValue::int_(8));
         w.update_at(list, 2, std::nullopt);
         w.put(kRoot, "once", plait::ScalarValue::int_(1));
         w.del(kRoot, "once");
       }},
      {"text inserts and deletes", [](TxWriter& w) {
         const ObjId text = w.obj_at(kRoot, "text");
         w.update_at(text, 4, std::nullopt);  // the emoji, after four ASCII characters
         // The text is now "!hey", so inserting at 2 gives "!hllo", the emoji, then "worey".
         w.splice_text(text, 2, "llo\xF0\x9F\x98\x80wor");
         w.update_at(text, 0, std::nullopt);
         w.update_at(text, 1, plait::ScalarValue::str("E"));
         // With "!" gone and "E" put at 1, the text starts "hElo" and the emoji begins at 4. The
         // mark over 1 to 4 therefore covers "Elo" in each of the three encodings.
         w.mark(text, 1, 4, "bold");
       }},
      {"a long value and a run of rows over several slabs", [](TxWriter& w) {
         w.put(kRoot, "blob", plait::ScalarValue::str(std::string(10000, 'q')));
         w.splice_text(w.obj_at(kRoot, "text"), 1, std::string(300, 'x'));
       }},
  };
  return table;
}

// The emoji is one, four and two units wide in these encodings, so the base text measures 5, 8 and
// 6 units.
const TextEncoding kEncodings[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                   TextEncoding::Utf16CodeUnit};

TEST(TransactionRollback, EveryShapeLeavesTheDocumentAsItWasAtOpen) {
  for (const TextEncoding enc : kEncodings)
  for (const auto& [name, shape] : shapes()) {
    SCOPED_TRACE(std::string(name) + " in encoding " + std::to_string(static_cast<int>(enc)));
    Plait doc = received_base(enc);
    const Snapshot before = snapshot(doc);
    const auto actors = doc.op_set().actors();
    const auto heads = doc.get_heads();
    auto tx = doc.transaction();
    TxWriter w(tx);
    shape(w);
    // Read before the rollback, which consumes tx; the number of ops it reports must match this
    // one.
    const std::size_t made = tx.pending_ops();
    ASSERT_GT(made, 0u);
    EXPECT_EQ(doc.op_set().actors().size(), actors.size() + 1);  // ours joined between the two
    EXPECT_EQ(std::move(tx).rollback(), made);
    EXPECT_EQ(doc.op_set().actors(), actors);
    EXPECT_EQ(doc.get_heads(), heads);
    expect_same(snapshot(doc), before);
  }
}

TEST(TransactionCommit, EveryShapeSavesLoadsAndIsTheChangeHandedOut) {
  for (const TextEncoding enc : kEncodings)
  for (const auto& [name, shape] : shapes()) {
    SCOPED_TRACE(std::string(name) + " in encoding " + std::to_string(static_cast<int>(enc)));
    Plait doc = received_base(enc);
    const auto heads = doc.get_heads();
    const ChangeHash hash = commit(doc, shape);
    // The base has two heads. Our change depends on both, so it is the only head left.
    EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{hash});

    // Asking from the old heads leaves out the received changes, so exactly our one change comes
    // back.
    auto handed = doc.get_changes(heads);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].hash(), hash);  // rebuilt from the op set, byte for byte
    expect_loads_back(doc);

    // A replica receiving the change reads what we read.
    Plait replica = received_base(enc);
    // The replica's base is built anew and must give the same change hashes, since the change
    // handed over names them as its deps.
    patches::PatchLog ignored;
    ASSERT_TRUE(replica.apply_changes_log_patches(std::move(handed), ignored).has_value());
    EXPECT_EQ(replica.get_heads(), doc.get_heads());
    EXPECT_TRUE(replica.hydrate() == doc.hydrate());
  }
}

// Many writes that build on each other: keys overwritten and deleted again, elements of ours
// and theirs updated, counters incremented.
Shape random_writes(std::uint32_t seed) {
  // The generator is made inside the returned function, so each call replays the same choices. Run
  // twice from the same document, a shape makes the same writes.
  return [seed](TxWriter& w) {
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1. n must not be 0, because n - 1 would then wrap to the
    // largest 64-bit value; the update case checks len for this reason.
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    const ObjId list = w.obj_at(kRoot, "list");
    const ObjId text = w.obj_at(kRoot, "text");
    for (int i = 0; i < 80; ++i) {
      // Only three keys for eighty rounds, so writes soon meet earlier ones of the same
      // transaction.
      const std::string key = "k" + std::to_string(pick(3));
      const ObjId seq = pick(2) ? list : text;
      // Length and key are looked up again in each round, because the previous round may have
      // changed them.
      const std::uint64_t len = w.os().length(seq);
      const auto at_key = w.os().seek_ops_by_map_key(kRoot, key).ops;
      switch (pick(6)) {
        case 0: w.put(kRoot, key, plait::ScalarValue::int_(i)); break;
        case 1: w.put(kRoot, key, plait::ScalarValue::counter(i)); break;
        case 2:
          if (!at_key.empty()) w.del(kRoot, key);
          break;
        case 3:
          if (std::any_of(at_key.begin(), at_key.end(), [](const op_set2::Op& o) { return o.is_counter(); }))
            w.increment(kRoot, key, i);
          break;
        case 4: w.insert(seq, pick(len + 1), plait::ScalarValue::str("c")); break;
        default:
          if (len > 0) {
            // A text index lands on the first unit of an element, so never inside the emoji.
            const std::uint64_t at = pick(len);
            // In UTF-16 the base emoji covers units 4 and 5. A pick of 5 resolves to a different
            // index, and the round is skipped.
            if (seq == text && w.os().seek_ops_by_index(text, at, true).index != at) break;
            w.update_at(seq, at, pick(2) ? std::optional(plait::ScalarValue::str("u")) : std::nullopt);
          }
      }
    }
  };
}

TEST(TransactionRandomWrites, RollBackOverReceivedRowsAndCommitToALoadableChange) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    Plait doc = received_base(TextEncoding::Utf16CodeUnit);
    const Snapshot before = snapshot(doc);
    {
      auto tx = doc.transaction();
      TxWriter w(tx);
      random_writes(seed)(w);
      EXPECT_GT(std::move(tx).rollback(), 40u);
    }
    expect_same(snapshot(doc), before);

    // The same seed on the restored document repeats the writes just rolled back, this time to be
    // committed.
    commit(doc, random_writes(seed));
    expect_loads_back(doc);
  }
}

TEST(TransactionRollback, UndoesOnlyTheOpenTransactionOverACommittedOne) {
  Plait doc = Plait().with_actor(actor_n(0x40));
  const ChangeHash first = commit(doc, [](TxWriter& w) {
    const ObjId list = w.make(kRoot, "list", ObjType::List);
    w.insert(list, 0, plait::ScalarValue::int_(1));
    w.put(kRoot, "k", plait::ScalarValue::counter(0));
  });
  // Kept in a variable because it runs twice, first dropped with its transaction and then
  // committed. It writes into the list before deleting it, so the rollback must undo changes
  // inside an object it also has to bring back.
  const Shape second = [](TxWriter& w) {
    const ObjId list = w.obj_at(kRoot, "list");
    w.update_at(list, 0, plait::ScalarValue::int_(2));
    w.insert(list, 1, plait::ScalarValue::int_(3));
    w.increment(kRoot, "k", 4);
    w.del(kRoot, "list");
    w.put(w.make(kRoot, "list", ObjType::Map), "in", plait::ScalarValue::int_(5));
  };
  const Snapshot before = snapshot(doc);
  {
    auto tx = doc.transaction();  // our actor has a change: seq 2, the table keeps it
    TxWriter w(tx);
    second(w);
    // One op each for the update, the insert, the increment, the delete, the new map and its key.
    EXPECT_EQ(tx.pending_ops(), 6u);
    EXPECT_EQ(tx.get_heads(), std::vector<ChangeHash>{first});  // the pending change is not a head
    EXPECT_EQ(tx.base_heads(), std::vector<ChangeHash>{first});
  }  // dropped: rolled back
  expect_same(snapshot(doc), before);
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{actor_n(0x40)});

  // The same writes committed make our second change, which loads back.
  const ChangeHash made = commit(doc, second);
  const auto handed = doc.get_changes(std::vector<ChangeHash>{first});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].hash(), made);
  EXPECT_EQ(handed[0].seq(), 2u);
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{made});
  expect_loads_back(doc);
}

// Global because the trace sink is a plain function pointer and can carry no state of its own.
std::vector<std::string> traced;

void capture(std::string_view event, std::string_view detail) {
  traced.push_back(std::string(event) + ": " + std::string(detail));
}

TEST(TransactionCommit, TracesTheChangeAndItsDeps) {
  Plait doc = Plait().with_actor(actor_n(0x40));
  // An empty change first, so that the traced commit has exactly one dep to print.
  const ChangeHash first = doc.empty_commit({});
  traced.clear();
  storage::set_trace_sink(&capture);
  const ChangeHash made = commit(doc, [](TxWriter& w) { w.put(kRoot, "k", plait::ScalarValue::int_(1)); });
  // The sink is taken out again before the checks, so a failed ASSERT cannot leave it set for
  // later tests.
  storage::set_trace_sink(nullptr);
  const std::string expected =
      "committing transaction: commit: " + made.to_string() + ", deps: [" + first.to_string() + "]";
  EXPECT_NE(std::find(traced.begin(), traced.end(), expected), traced.end());
  // The whole commit sits inside a "commit" span naming its message and time.
  ASSERT_GE(traced.size(), 3u);
  EXPECT_EQ(traced.front(), "commit: enter message: None, time: None");
  EXPECT_EQ(traced.back(), "commit: exit");
}

TEST(TransactionRollback, NewDocumentIsEmptyAgain) {
  Plait doc;
  const Snapshot before = snapshot(doc);
  auto tx = doc.transaction();
  TxWriter w(tx);
  w.splice_text(w.make(kRoot, "t", ObjType::Text), 0, "abc");
  // One op for the text object and one for each of its three characters.
  EXPECT_EQ(std::move(tx).rollback(), 4u);
  EXPECT_TRUE(doc.op_set().actors().empty());
  EXPECT_EQ(doc.op_set().len(), 0u);
  EXPECT_TRUE(doc.op_set().obj_info().empty());
  expect_same(snapshot(doc), before);
}

// As a commit does, a rollback leaves no actor without changes behind, whoever added it.
TEST(TransactionRollback, RemovesEveryActorWithoutChanges) {
  for (const bool own_has_changes : {false, true}) {
    Plait doc = Plait().with_actor(actor_n(0x50));
    if (own_has_changes) commit(doc, [](TxWriter& w) { w.put(kRoot, "k", plait::ScalarValue::int_(1)); });
    // Empty in the first round and holding only 0x50 in the second. The rollback must come back to
    // exactly this, which also means dropping 0x90 and 0xA0.
    const auto actors = doc.op_set().actors();
    auto tx = doc.transaction();
    // Both sort after ours, which keeps its index.
    doc.insert_actor(actor_n(0x90));
    doc.insert_actor(actor_n(0xA0));
    TxWriter w(tx);
    w.put(kRoot, "k", plait::ScalarValue::int_(2));
    EXPECT_EQ(std::move(tx).rollback(), 1u);
    EXPECT_EQ(doc.op_set().actors(), actors);
  }
}

// A text two writers typed into at many places, so that their counters interleave along it,
// beside their keys, counters and objects; a transaction of thousands of ops of every kind
// (inserts, deletes, overwrites of theirs and of its own, marks, increments, new objects
// filled in) rolls back to the document as it was, rows, indexes, reads and saved bytes.
TEST(TransactionRollback, ALargeTransactionInATwoWriterDocumentLeavesItAsItWas) {
  std::mt19937 rng(11);
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  Plait a = Plait().with_actor(actor_n(0x20));
  commit(a, [](TxWriter& w) {
    std::string note;
    for (int i = 0; note.size() < 6000; ++i) note += "line " + std::to_string(i) + " of the note\n";
    w.splice_text(w.make(kRoot, "text", ObjType::Text), 0, note);
    w.put(kRoot, "n", plait::ScalarValue::counter(1));
    w.put(kRoot, "title", plait::ScalarValue::str("a"));
    const ObjId list = w.make(kRoot, "list", ObjType::List);
    for (int i = 0; i < 100; ++i) w.insert(list, i, plait::ScalarValue::int_(i));
  });
  Plait b = a.fork().with_actor(actor_n(0x40));
  // a and b take turns only as whole runs of 300 commits, and neither sees the other's until the
  // merge, so both count on from the same op counter.
  for (Plait* doc : {&a, &b})
    for (int i = 0; i < 300; ++i)
      commit(*doc, [&](TxWriter& w) {
        const ObjId text = w.obj_at(kRoot, "text");
        w.insert(text, pick(w.os().length(text) + 1), plait::ScalarValue::str("t"));
        // Runs at 0, 50 and so on up to 250, six times for each writer, so n reads 1 + 12 * 2 = 25
        // after the merge.
        if (i % 50 == 0) w.increment(kRoot, "n", 2);
        if (i % 60 == 0) w.put(kRoot, "title", plait::ScalarValue::str(std::to_string(i)));
      });
  ASSERT_TRUE(a.merge(b).has_value());
  // Ours sorts between the two writers.
  Plait doc = a.fork().with_actor(actor_n(0x30));
  const Snapshot before = snapshot(doc);
  const auto heads = doc.get_heads();
  auto tx = doc.transaction();
  TxWriter w(tx);
  const ObjId text = w.obj_at(kRoot, "text");
  const ObjId list = w.obj_at(kRoot, "list");
  w.splice_text(text, w.os().length(text) / 2, std::string(3000, 'p'));
  for (int i = 0; i < 1500; ++i) {
    const std::uint64_t at = pick(w.os().length(text));
    w.update_at(text, at, i % 3 == 0 ? std::optional(plait::ScalarValue::str("u")) : std::nullopt);
  }
  for (int i = 0; i < 30; ++i) {
    // from is at most the length minus 11 and the mark ends at most 9 units further on, so it
    // stays inside the text.
    const std::uint64_t from = pick(w.os().length(text) - 10);
    w.mark(text, from, from + 1 + pick(9), i % 2 ? "bold" : "link");
  }
  for (int i = 0; i < 60; ++i) {
    w.increment(kRoot, "n", i);
    w.put(kRoot, "title", plait::ScalarValue::str("t" + std::to_string(i)));
    w.update_at(list, pick(w.os().length(list)), plait::ScalarValue::int_(-i));
    w.insert(list, pick(w.os().length(list) + 1), plait::ScalarValue::int_(i));
  }
  const ObjId map = w.make(kRoot, "new", ObjType::Map);
  const ObjId inner = w.make(map, "list", ObjType::List);
  // The list holds i elements at this point, so pick(i + 1) can also choose the end.
  for (int i = 0; i < 200; ++i) w.insert(inner, pick(i + 1), plait::ScalarValue::int_(i));
  w.put(map, "c", plait::ScalarValue::counter(0));
  for (int i = 0; i < 20; ++i) w.increment(map, "c", 1);
  const ObjId note = w.make(map, "text", ObjType::Text);
  w.splice_text(note, 0, "a new note");
  w.update_at(note, 2, std::nullopt);
  w.del(kRoot, "list");
  // At one op a write, the typed run gives 3000, the updates 1500, the loop of sixty 240 and the
  // new map with the final delete 236, together 4976. The thirty marks carry it past 5000.
  const std::size_t made = tx.pending_ops();
  ASSERT_GT(made, 5000u);
  EXPECT_EQ(std::move(tx).rollback(), made);
  EXPECT_EQ(doc.get_heads(), heads);
  // The file may keep a column of nulls the removals left in several runs, which loads to
  // the same document.
  Snapshot after = snapshot(doc);
  auto reloaded = Plait::load(after.saved);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(snapshot(*reloaded).saved, snapshot(*Plait::load(before.saved)).saved);
  // The bytes were compared above after a load and a second save on both sides, so this field is
  // made equal and expect_same decides on the others.
  after.saved = before.saved;
  expect_same(after, before);
  expect_loads_back(doc);
}

}  // namespace
}  // namespace plait::test
