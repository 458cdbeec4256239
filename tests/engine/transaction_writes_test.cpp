// The writes of a transaction: single ops with the conflict rule, splices of lists and texts,
// objects as elements, what each logs, and what a failing write leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/debug_forms.h"
#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using Bytes = std::vector<std::uint8_t>;
using transaction::TransactionInner;
// The default ExId names the root map, in the same way as a default ObjId does inside the engine.
const ExId kRoot;

// Turns the logged events into their debug strings and drops the object each belongs to, so a test
// can compare them as plain text.
std::vector<std::string> events(const patches::PatchLog& log) {
  std::vector<std::string> out;
  for (const auto& [obj, e] : log.events()) out.push_back(patches::debug(e));
  return out;
}

// A document with the given encoding and a manual transaction that logs.
struct Tx {
  // A start document that already has ops is used as it is, with its own encoding and actor, and
  // enc is then ignored. An empty one is replaced by a new document with the wanted encoding and
  // actor 1.
  explicit Tx(TextEncoding enc = TextEncoding::UnicodeCodePoint, Plait start = Plait())
      : doc(std::move(start)) {
    if (doc.op_set().len() == 0) doc = Plait(enc).with_actor(test::actor_n(1));
    // The transaction opens only once doc has its final content, which is why tx is an optional
    // filled here and not in the initializer list.
    tx.emplace(doc.transaction_log_patches(patches::PatchLog::active()));
  }
  // The tests call the inner transaction directly and hand it the document and the log on each
  // call, so a single write can be checked for its result, its op and its events.
  TransactionInner& in() { return tx->inner_mut(); }
  patches::PatchLog& log() { return tx->patch_log(); }
  // Dereferences the lookup without a check, so the id must name an object that exists in doc. The
  // same goes for make and text below.
  ObjMeta meta(const ExId& id) { return *doc.exid_to_obj(id); }
  ExId make(const std::string& key, ObjType t) { return *in().put_object(doc, log(), kRoot, key, t); }
  std::string text(const ExId& t) { return *doc.text_for(t); }

  // Declared before tx, so it is destroyed after it: a transaction still open when the test ends
  // rolls back into a document that is still there.
  Plait doc;
  std::optional<transaction::Transaction> tx;
};

TEST(LocalOp, ConflictRule) {
  Tx t;
  const ObjMeta root = t.meta(kRoot);
  // The dereference takes off the layer that carries an error, so a test reads the rest: an op id,
  // or nothing when the write made no op.
  auto put = [&](const char* key, ScalarValue v) { return *t.in().local_op(t.doc, t.log(), root, key, types::Put{v}); };
  // The same value again makes no op and takes no counter.
  const auto first = put("k", ScalarValue::int_(1));
  ASSERT_TRUE(first);
  EXPECT_FALSE(put("k", ScalarValue::int_(1)));
  // The counter follows directly on the first put although an equal put came between them, which
  // shows that a skipped write uses up no id.
  EXPECT_EQ(put("k", ScalarValue::int_(2))->counter, first->counter + 1);
  // Nothing to delete: no op, no error.
  EXPECT_FALSE(*t.in().local_op(t.doc, t.log(), root, "none", types::Delete{}));
  // NaN never equals NaN; 0.0 equals -0.0.
  EXPECT_TRUE(put("f", ScalarValue::f64(std::nan(""))));
  EXPECT_TRUE(put("f", ScalarValue::f64(std::nan(""))));
  EXPECT_TRUE(put("z", ScalarValue::f64(-0.0)));
  EXPECT_FALSE(put("z", ScalarValue::f64(0.0)));
  // Two puts on "k", two on "f" and one on "z". The equal puts and the delete of a missing key
  // left nothing behind.
  EXPECT_EQ(t.in().pending_ops(), 5u);
  // Counters of one transaction have no gap.
  for (std::size_t i = 0; i < t.in().operations().size(); ++i)
    EXPECT_EQ(t.in().operations()[i].id.counter, t.in().start_op() + i);
}

// Two concurrent values at key "c": "A" from actor 1 and "B" from actor 2, B winning.
Plait conflicted() {
  // Both documents start empty, so each put is op 1 of its actor. The counters tie, and only the
  // actor orders the two values; the higher one wins.
  Plait a = Plait().with_actor(test::actor_n(1));
  Plait b = Plait().with_actor(test::actor_n(2));
  for (auto [doc, v] : std::initializer_list<std::pair<Plait*, const char*>>{{&a, "A"}, {&b, "B"}}) {
    auto tx = doc->transaction();
    auto meta = *doc->exid_to_obj(kRoot);
    EXPECT_TRUE(tx.inner_mut().local_op(*doc, tx.patch_log(), meta, "c", types::Put{ScalarValue::str(v)}));
    std::move(tx).commit();
  }
  // Only a receives the other's change. The returned document therefore writes as actor 1.
  EXPECT_TRUE(a.merge(b));
  return a;
}

TEST(LocalOp, PuttingTheVisibleValueOverAConflictSilentlyDeletesTheOthers) {
  // The start document has ops, so the Tx keeps it with its conflict.
  Tx t(TextEncoding::UnicodeCodePoint, conflicted());
  ASSERT_EQ(t.doc.reader().get_all_for(kRoot, "c", nullptr)->size(), 2u);
  const ObjMeta root = t.meta(kRoot);
  auto id = t.in().local_op(t.doc, t.log(), root, "c", types::Put{ScalarValue::str("B")});
  // Two checks in one: the call did not fail, and it did make an op.
  ASSERT_TRUE(id && *id);
  const auto ops = t.in().operations();
  const auto& op = ops.back();
  // "B" is already what the key shows, so it need not be written again. The op only removes the
  // hidden "A" and names it as its one pred.
  EXPECT_EQ(op.action, op_set2::Action::Delete);
  ASSERT_EQ(op.pred.size(), 1u);
  EXPECT_EQ(t.doc.id_to_exid(op.pred[0]).to_string(), "1@0101");  // A only
  const auto all = *t.doc.reader().get_all_for(kRoot, "c", nullptr);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first.to_string(), "\"B\"");
  // A reader saw "B" before and sees "B" now, so there is nothing to log.
  EXPECT_TRUE(t.log().events().empty());

  // The opposite case: "A" is present but is not the value shown. The put is then a real Set that
  // replaces both values, hence two preds and one value left.
  Tx u(TextEncoding::UnicodeCodePoint, conflicted());
  ASSERT_TRUE(u.in().local_op(u.doc, u.log(), u.meta(kRoot), "c", types::Put{ScalarValue::str("A")}));
  EXPECT_EQ(u.in().operations().back().action, op_set2::Action::Set);
  EXPECT_EQ(u.in().operations().back().pred.size(), 2u);
  EXPECT_EQ(u.doc.reader().get_all_for(kRoot, "c", nullptr)->size(), 1u);
}

TEST(LocalOp, IncrementsNeedACounter) {
  Tx t;
  const ObjMeta root = t.meta(kRoot);
  auto op = [&](const char* key, types::OpType o) { return t.in().local_op(t.doc, t.log(), root, key, o); };
  ASSERT_TRUE(op("s", types::Put{ScalarValue::str("x")}));
  ASSERT_TRUE(op("n", types::Put{ScalarValue::counter(10)}));
  const std::size_t before = t.in().pending_ops();
  // A key with a value that is no counter and a key with no value at all give the same error.
  for (const char* key : {"s", "none"}) {
    auto r = op(key, types::Increment{1});
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message(), "increment operations must be against a counter value");
  }
  // A refused increment leaves no op behind.
  EXPECT_EQ(t.in().pending_ops(), before);
  ASSERT_TRUE(op("n", types::Increment{5}));
  ASSERT_TRUE(op("n", types::Increment{-2}));
  // 10 + 5 - 2.
  EXPECT_EQ((*t.doc.get_for(kRoot, "n"))->first.scalar().as_counter().current, 13);
  // The puts took ids 1 and 2 and the successful increments 3 and 4, so the two refused ones used
  // none. The event carries the step of -2, not the new total.
  EXPECT_EQ(events(t.log()).back(), "IncrementMap { key: \"n\", n: -2, id: OpId(4, 0) }");
}

// A counter reads its start plus the increments that apply: at heads, only theirs; past the
// 64-bit range it wraps rather than overflowing.
TEST(LocalOp, CountersAtHeadsAndPastTheRange) {
  AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
  ASSERT_TRUE(doc.put(kRoot, "n", ScalarValue::counter(10)));
  ASSERT_TRUE(doc.increment(kRoot, "n", 5));
  // Asking for the heads commits what is pending, so the increment of -2 below falls into a second
  // change. Read at these heads, n is 10 + 5 = 15 and leaves that increment out.
  const auto first = doc.get_heads();
  ASSERT_TRUE(doc.increment(kRoot, "n", -2));
  EXPECT_EQ((*doc.get(kRoot, "n"))->first.scalar().as_counter().current, 13);
  EXPECT_EQ((*doc.get(kRoot, "n", first))->first.scalar().as_counter().current, 15);
  // One step past the largest value is the smallest one, so adding 2 ends at the minimum plus 1.
  ASSERT_TRUE(doc.put(kRoot, "big", ScalarValue::counter(std::numeric_limits<std::int64_t>::max())));
  ASSERT_TRUE(doc.increment(kRoot, "big", 2));
  EXPECT_EQ((*doc.get(kRoot, "big"))->first.scalar().as_counter().current,
            std::numeric_limits<std::int64_t>::min() + 1);
  // Overwritten by a put, a counter is gone; only incremented, it stays.
  ASSERT_TRUE(doc.put(kRoot, "n", ScalarValue::int_(1)));
  EXPECT_EQ((*doc.get(kRoot, "n"))->first.to_string(), "1");
  EXPECT_EQ(doc.get_all(kRoot, "n")->size(), 1u);
}

TEST(LocalOp, SequenceIndexesAndObjectKinds) {
  Tx t;
  const ExId list = t.make("l", ObjType::List);
  for (std::size_t i = 0; i < 3; ++i)
    ASSERT_TRUE(t.in().do_insert(t.doc, t.log(), t.meta(list), false, i, types::Put{ScalarValue::int_(i)}));
  auto at = [&](const ExId& obj, Prop p) { return t.in().local_op(t.doc, t.log(), t.meta(obj), p, types::Put{ScalarValue::str("x")}); };
  // Index 3 is one past the last of three elements. That is a valid place to insert, but there is
  // nothing to overwrite.
  EXPECT_EQ(at(list, std::size_t{3}).error().message(), "index 3 is out of bounds");
  ASSERT_TRUE(at(list, std::size_t{2}));
  EXPECT_EQ((*t.doc.get_for(list, std::size_t{2}))->first.to_string(), "\"x\"");
  EXPECT_EQ(at(kRoot, std::size_t{0}).error().message(), "invalid op for object of type `map`");
  // The list took id 1 and its elements 2 to 4, so id 5 shows that the refused puts in between
  // used no counter.
  EXPECT_EQ(events(t.log()).back(), "PutSeq { index: 2, value: Scalar(Str(\"x\")), id: OpId(5, 0), conflict: false }");
  // A key on a list and an index on a map are refused at the object check.
  EXPECT_EQ(t.in().put_object(t.doc, t.log(), list, "k", ObjType::Map).error().message(),
            "invalid op for object of type `list`");
  // The id is well formed but no object in the document has it.
  EXPECT_EQ(t.in().put_object(t.doc, t.log(), ExId(99, test::actor_n(1), 0), "k", ObjType::Map).error().message(),
            "id was not an object id");
}

TEST(LocalOp, OpCounterPast32BitsIsAnErrorAndChangesNothing) {
  Plait doc = Plait().with_actor(test::actor_n(1));
  TransactionArgs args = doc.transaction_args();
  // Counters must fit in 32 bits, so starting one below the maximum leaves exactly two ids.
  args.start_op = std::numeric_limits<std::uint32_t>::max() - 1;  // room for two ops
  // Built directly from its arguments and not through a Tx, because start_op has to be changed
  // before the transaction exists.
  TransactionInner in(std::move(args));
  auto log = patches::PatchLog::active();
  const ObjMeta root = *doc.exid_to_obj(kRoot);
  ASSERT_TRUE(in.put_object(doc, log, kRoot, "t", ObjType::Text));
  const ExId text = doc.id_to_exid(in.operations().back().id);
  // The text object took the first of the two ids. The row count is kept here to show that the
  // failing splice adds nothing, not even the one character that would fit.
  const auto rows = doc.op_set().len();
  // Three characters need three ids, one more than there is room for.
  auto r = in.splice_text(doc, log, text, 0, 0, "abc");
  ASSERT_FALSE(r);
  EXPECT_EQ(doc.op_set().len(), rows);
  EXPECT_EQ(in.pending_ops(), 1u);
  EXPECT_EQ(log.events().size(), 1u);
  // The last id can still be used after the failed splice, so the failure did not take it.
  ASSERT_TRUE(in.local_op(doc, log, root, "k", types::Put{ScalarValue::int_(1)}));
  EXPECT_FALSE(in.local_op(doc, log, root, "j", types::Put{ScalarValue::int_(1)}));
  EXPECT_FALSE(in.mark(doc, log, text, marks::Mark{0, 0, "b", ScalarValue::boolean(true)},
                       transaction::ExpandMark::Both));
  // Only the successful put added a row; the second put and the mark were both refused.
  EXPECT_EQ(doc.op_set().len(), rows + 1);
}

TEST(SpliceText, ElementsEventsAndEncodings) {
  Tx t;
  const ExId text = t.make("t", ObjType::Text);
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 0, 0, "abc"));
  const auto& ops = t.in().operations();
  ASSERT_EQ(ops.size(), 4u);
  // ops[0] makes the text and ops[1] is "a". From "b" on, each character follows the one before
  // it: its key is the previous op's id and its counter is one higher.
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(ops[i].id.counter, ops[i - 1].id.counter + 1);
    EXPECT_EQ(std::get<ElemId>(ops[i].key), ElemId{ops[i - 1].id});
  }
  EXPECT_EQ(events(t.log()).back(), "Splice { index: 0, text: \"abc\", marks: None }");
  // Insert and delete in one: the insertion first, then the deletion after it.
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 1, 1, "XY"));
  // "XY" goes in at 1 and "b" is the character removed. As the insertion comes first, "b" stands
  // at 1 + 2 = 3 by the time it is deleted, and that is the index logged.
  EXPECT_EQ(t.text(text), "aXYc");
  const auto ev = events(t.log());
  EXPECT_EQ(ev[ev.size() - 2], "Splice { index: 1, text: \"XY\", marks: None }");
  EXPECT_EQ(ev.back(), "DeleteSeq { index: 3, num: 1 }");
  // Deleting past the end deletes what is there; backwards deletes before the index.
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 3, 10, ""));
  // Ten are asked for from index 3 of "aXYc", but only "c" is there.
  EXPECT_EQ(t.text(text), "aXY");
  // Two before index 3 are "X" and "Y".
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 3, -2, ""));
  EXPECT_EQ(t.text(text), "a");
  // Going backwards from the start is an error, unlike running past the end.
  EXPECT_EQ(t.in().splice_text(t.doc, t.log(), text, 0, -1, "").error().message(), "index 0 is out of bounds");
  EXPECT_EQ(t.in().splice_text(t.doc, t.log(), text, 2, 0, "z").error().message(), "index 2 is out of bounds");
  // The text has length 1, so inserting at 1 appends, while the index 2 tried above was out of
  // range.
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 1, 0, "z"));
  EXPECT_EQ(t.text(text), "az");
  EXPECT_EQ(t.in().splice_text(t.doc, t.log(), kRoot, 0, 0, "z").error().message(),
            "invalid op for object of type `map`");
}

TEST(SpliceText, GraphemeDocumentsMakeOneElementPerCluster) {
  // The string is "e" followed by a combining accent: one grapheme cluster but two code points.
  // One further op makes the text itself.
  for (auto [enc, n] : {std::pair{TextEncoding::GraphemeCluster, 1u}, std::pair{TextEncoding::UnicodeCodePoint, 2u}}) {
    Tx t(enc);
    const ExId text = t.make("t", ObjType::Text);
    ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 0, 0, "e\xCC\x81"));
    EXPECT_EQ(t.in().pending_ops(), 1 + n);
  }
}

TEST(SpliceText, WideCharactersInUtf16) {
  Tx t(TextEncoding::Utf16CodeUnit);
  const ExId text = t.make("t", ObjType::Text);
  // The emoji takes two UTF-16 units, so "a" stands at index 2 and "b" at 3.
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 0, 0, "\xF0\x9F\x98\x80" "ab"));
  // One unit at the start takes the whole emoji, and says so.
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 0, 1, ""));
  // One unit was asked for, yet the event says 2. Whoever applies the patches must take off the
  // width actually removed.
  EXPECT_EQ(events(t.log()).back(), "DeleteSeq { index: 0, num: 2 }");
  EXPECT_EQ(t.text(text), "ab");
  // A deletion starting inside the emoji leaves it and starts after it.
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 0, 0, "\xF0\x9F\x98\x80"));
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 1, 1, ""));
  // Index 1 lies in the second half of the emoji. The deletion moves on to index 2, where it
  // removes "a".
  EXPECT_EQ(t.text(text), "\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(events(t.log()).back(), "DeleteSeq { index: 2, num: 1 }");
}

TEST(SpliceText, InvalidUtf8IsRefusedBeforeAnyOp) {
  // A byte that UTF-8 never uses, a two-byte sequence cut off after valid letters, and an encoded
  // surrogate. The second shows that "ab" is not inserted before the bad byte is found.
  for (const char* bad : {"\xFF", "ab\xC3", "\xED\xA0\x80"}) {
    Tx t;
    const ExId text = t.make("t", ObjType::Text);
    auto r = t.in().splice_text(t.doc, t.log(), text, 0, 0, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid string");
    // Only the op that made the text is there, both in the transaction and in the document.
    EXPECT_EQ(t.in().pending_ops(), 1u);
    EXPECT_EQ(t.doc.op_set().len(), 1u);
  }
}

// A keystroke's character goes into room the thread reuses once no op holds it: keystrokes of
// one transaction, a copy of the ops kept past its end, a rolled-back keystroke and the next
// transaction's all keep their own characters.
TEST(SpliceText, KeystrokesKeepTheirCharactersWhileHeld) {
  Tx t;
  const ExId text = t.make("t", ObjType::Text);
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 0, 0, "a"));
  ASSERT_TRUE(t.in().splice_text(t.doc, t.log(), text, 1, 0, "\xC3\xA9"));
  // Copied out of the transaction before commit ends it. These ops keep holding their characters
  // while the keystrokes below ask for room of their own.
  const std::vector<op_set2::TxOp> kept = t.in().operations();
  ASSERT_TRUE(std::move(*t.tx).commit().first);

  auto loaded_first = AutoCommit::load(t.doc.save());
  ASSERT_TRUE(loaded_first);
  AutoCommit doc = std::move(*loaded_first);
  // This character is rolled back, and "c" is then typed at the same place, so a reused or stale
  // character would show in the final text.
  ASSERT_TRUE(doc.splice_text(text, 2, 0, "x"));
  EXPECT_EQ(doc.rollback(), 1u);
  ASSERT_TRUE(doc.splice_text(text, 2, 0, "c"));
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "d"));
  doc.commit();
  // The text is "d", "a", an accented "e" and "c" by now, so index 4 is its end.
  ASSERT_TRUE(doc.splice_text(text, 4, 0, "e"));
  doc.commit();

  ASSERT_EQ(kept.size(), 3u);
  // Read only after the later keystrokes. Had one of them written over the room of a held
  // character, it would show here.
  EXPECT_EQ(kept[1].value.as_str(), "a");
  EXPECT_EQ(kept[2].value.as_str(), "\xC3\xA9");
  EXPECT_EQ(*doc.text(text), "da\xC3\xA9" "ce");
  auto loaded = AutoCommit::load(doc.save());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->text(text), "da\xC3\xA9" "ce");
}

TEST(Splice, ListsLogOneInsertPerValueWithItsOp) {
  Tx t;
  const ExId list = t.make("l", ObjType::List);
  ASSERT_TRUE(t.in().inner_splice(t.doc, t.log(),
                                  transaction::SpliceArgs{t.meta(list), 0, 0, {ScalarValue::int_(1), ScalarValue::str("b"), ScalarValue::int_(3)}, std::nullopt}));
  const auto& ops = t.in().operations();
  auto ev = events(t.log());
  // One event for making the list and one for each value, so the value at index i is found at 1 +
  // i.
  ASSERT_EQ(ev.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NE(ev[1 + i].find("index: " + std::to_string(i) + ", value: ") , std::string::npos);
  // Event 2 and op 2 both belong to the second value, since each list starts with the entry that
  // made the object.
  EXPECT_NE(ev[2].find("id: " + debug(ops[2].id)), std::string::npos);
  // Ten from index 1 of three deletes two.
  ASSERT_TRUE(t.in().inner_splice(t.doc, t.log(), transaction::SpliceArgs{t.meta(list), 1, 10, {}, std::nullopt}));
  EXPECT_EQ(t.doc.length_for(list), 1u);
  EXPECT_EQ(events(t.log()).back(), "DeleteSeq { index: 1, num: 2 }");
  // Objects as elements; in a text one reads as U+FFFC.
  auto child = t.in().insert_object(t.doc, t.log(), list, 1, ObjType::Map);
  ASSERT_TRUE(child);
  // The new object takes the id of the op that inserted it.
  EXPECT_EQ(*t.doc.exid_to_obj(*child), (ObjMeta{ObjId{t.in().operations().back().id}, ObjType::Map}));
  const ExId text = t.make("t", ObjType::Text);
  ASSERT_TRUE(t.in().insert_object(t.doc, t.log(), text, 0, ObjType::List));
  EXPECT_EQ(t.text(text), "\xEF\xBF\xBC");
  EXPECT_EQ(t.in().insert_object(t.doc, t.log(), kRoot, 0, ObjType::List).error().message(),
            "invalid op for object of type `map`");
}

// A long delete walks its elements once; it must make the very ops (ids, keys, preds) of
// deleting them one at a time by index: over hidden elements, elements whose value was put
// again, a conflict, an incremented counter, marks and a character two units wide.
TEST(Splice, LongDeletesMakeTheOpsOfOneAtATime) {
  AutoCommit start = AutoCommit::new_with_encoding(TextEncoding::Utf16CodeUnit).with_actor(test::actor_n(1));
  const ExId list = *start.put_object(kRoot, Prop("l"), ObjType::List);
  // Values 0 to 9, so that until something is deleted the index and the original value are the
  // same number.
  std::vector<ScalarValue> items;
  for (int i = 0; i < 10; ++i) items.push_back(ScalarValue::int_(i));
  ASSERT_TRUE(start.splice(list, 0, 0, items));
  const ExId text = *start.put_object(kRoot, Prop("t"), ObjType::Text);
  ASSERT_TRUE(start.splice_text(text, 0, 0, "ab\xF0\x9F\x98\x80" "cdefgh"));
  // The mark covers the emoji at units 2 and 3, "c" and "d". Its ends lie among the elements that
  // the long delete later walks over.
  ASSERT_TRUE(start.mark(text, marks::Mark{2, 6, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::Both));
  start.commit();
  // Forked before start writes on, so the two puts at index 3 are concurrent and both values stay
  // there after the merge.
  AutoCommit other = start.fork().with_actor(test::actor_n(2));
  ASSERT_TRUE(other.put(list, Prop(std::size_t{3}), ScalarValue::int_(30)));
  other.commit();
  ASSERT_TRUE(start.put(list, Prop(std::size_t{3}), ScalarValue::int_(31)));
  ASSERT_TRUE(start.put(list, Prop(std::size_t{5}), ScalarValue::int_(50)));
  ASSERT_TRUE(start.delete_(list, Prop(std::size_t{6})));
  // Index 2 becomes a counter with an increment behind it, so the deletion meets an element with
  // more than one op.
  ASSERT_TRUE(start.put(list, Prop(std::size_t{2}), ScalarValue::counter(std::int64_t{5})));
  ASSERT_TRUE(start.increment(list, Prop(std::size_t{2}), 3));
  // Unit 5 is "d", which leaves a hidden element inside the range deleted later.
  ASSERT_TRUE(start.splice_text(text, 5, 1, ""));
  start.commit();
  ASSERT_TRUE(start.merge(other));
  const Bytes saved = start.save();

  // Both runs load the same bytes and write as the same new actor, so their ops get equal ids if
  // they are made in the same order.
  auto open = [&] { return std::move(*AutoCommit::load(saved)).with_actor(test::actor_n(3)); };
  AutoCommit whole = open();
  // Nine elements are visible, one having been deleted, so two remain.
  ASSERT_TRUE(whole.splice(list, 1, 7, {}));
  ASSERT_TRUE(whole.splice_text(text, 1, 6, ""));
  // Both runs commit with the same values here. Anything that differed in the commit itself would
  // make the saved bytes differ although the ops agree.
  whole.commit_with({std::nullopt, 7});
  AutoCommit single = open();
  // The index stays at 1 because each deletion moves the next element into that place.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(single.delete_(list, Prop(std::size_t{1})));
  for (std::uint64_t left = 6; left > 0;) {
    const std::uint64_t before = single.length(text);
    ASSERT_TRUE(single.delete_(text, Prop(std::size_t{1})));
    // Counts in text units, not in deletions: an element two units wide takes 2 off. The min keeps
    // the unsigned count from wrapping when the last element is wider than what is left.
    left -= std::min(left, before - single.length(text));
  }
  single.commit_with({std::nullopt, 7});
  EXPECT_EQ(whole.length(list), 2u);
  EXPECT_EQ(*whole.text(text), *single.text(text));
  // Equal bytes cover more than equal text: the ids, keys and preds of the ops are part of what is
  // saved.
  EXPECT_EQ(whole.save(), single.save());
}

// ---- Through AutoCommit ----

TEST(AutoCommitWrites, EveryWriteOpensTheTransactionAndReadsLeaveItOpen) {
  AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
  ASSERT_TRUE(doc.put(kRoot, "k", ScalarValue::int_(1)));
  const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "hello"));
  EXPECT_EQ(*doc.text(text), "hello");
  EXPECT_EQ(doc.length(text), 5u);
  // One for "k", one for the text object and five for its characters. The reads just above have
  // not committed them.
  EXPECT_EQ(doc.pending_ops(), 7u);
  // The transaction began on an empty document, and its own pending change does not count.
  EXPECT_TRUE(doc.base_heads().empty());
  const auto heads = doc.get_heads();  // commits
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(doc.pending_ops(), 0u);
  // The saved change loads back to the same document and bytes.
  const Bytes saved = doc.save();
  auto back = AutoCommit::load(saved);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back->text(text), "hello");
  EXPECT_EQ(back->get_heads(), heads);
  EXPECT_EQ(back->save(), saved);
}

std::vector<std::string> traced;
// Copies both views, since the strings they point to belong to the caller and may be gone when the
// test reads them.
void capture(std::string_view event, std::string_view detail) {
  traced.push_back(std::string(event) + ": " + std::string(detail));
}

TEST(AutoCommitWrites, InsertTracesTheValue) {
  AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
  const ExId list = *doc.put_object(kRoot, "l", ObjType::List);
  // Making the list may have left events, and the test compares the whole vector.
  traced.clear();
  storage::set_trace_sink(&capture);
  ASSERT_TRUE(doc.insert(list, 0, ScalarValue::int_(7)));
  storage::set_trace_sink(nullptr);
  // The comparison is with a vector of one, so an insert must trace this line and nothing else.
  EXPECT_EQ(traced, std::vector<std::string>{"inserting value: obj: " + list.to_string() + ", value: 7"});
}

TEST(AutoCommitWrites, EntryPointObjectChecks) {
  AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
  const ExId list = *doc.put_object(kRoot, "l", ObjType::List);
  const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
  const ExId map = *doc.put_object(kRoot, "m", ObjType::Map);
  // The message names the type of the object that was addressed, not the type the operation would
  // need.
  const std::string map_err = "invalid op for object of type `map`";
  const std::string list_err = "invalid op for object of type `list`";
  const std::string text_err = "invalid op for object of type `text`";
  // A key on a list, an index on a map and an object put into a text are each refused by the kind
  // of the object, before the place itself matters.
  EXPECT_EQ(doc.put(list, "k", ScalarValue::int_(1)).error().message(), list_err);
  EXPECT_EQ(doc.put(map, std::size_t{0}, ScalarValue::int_(1)).error().message(), map_err);
  EXPECT_EQ(doc.put_object(text, std::size_t{0}, ObjType::Map).error().message(), text_err);
  EXPECT_EQ(doc.delete_(text, "k").error().message(), text_err);
  EXPECT_EQ(doc.insert(map, 0, ScalarValue::int_(1)).error().message(), map_err);
  EXPECT_EQ(doc.splice(map, 0, 0, {}).error().message(), map_err);
  EXPECT_EQ(doc.split_block(list, 0).error().message(), list_err);
  // This actor is not in the document, so the id cannot be resolved at all, which gives a
  // different error from a wrong type.
  EXPECT_EQ(doc.put(ExId(1, test::actor_n(9), 0), "k", ScalarValue::int_(1)).error().message(),
            "invalid obj id `1@0909`");
  // Deleting an index of a text takes one unit's element; of a list one element.
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "ab"));
  ASSERT_TRUE(doc.delete_(text, std::size_t{0}));
  EXPECT_EQ(*doc.text(text), "b");
  // The list goes from 1, 2 to 1 and then to 1, "x". The refused increment in between changes
  // nothing, so the length ends at 2.
  ASSERT_TRUE(doc.splice(list, 0, 0, {ScalarValue::int_(1), ScalarValue::int_(2)}));
  ASSERT_TRUE(doc.delete_(list, std::size_t{1}));
  ASSERT_TRUE(doc.insert(list, 1, ScalarValue::str("x")));
  ASSERT_TRUE(doc.increment(kRoot, "none", 1).error().message() == "increment operations must be against a counter value");
  EXPECT_EQ(doc.length(list), 2u);
}

TEST(AutoCommitWrites, RollbackAfterEveryKindOfWriteReadsAndSavesAsBefore) {
  const std::vector<std::pair<const char*, std::function<void(AutoCommit&, const ExId&, const ExId&)>>> writes = {
      {"put", [](AutoCommit& d, const ExId&, const ExId&) { ASSERT_TRUE(d.put(kRoot, "k", ScalarValue::str("new"))); }},
      {"put object", [](AutoCommit& d, const ExId&, const ExId&) { ASSERT_TRUE(d.put_object(kRoot, "k", ObjType::Map)); }},
      {"delete", [](AutoCommit& d, const ExId&, const ExId&) { ASSERT_TRUE(d.delete_(kRoot, "k")); }},
      {"increment", [](AutoCommit& d, const ExId&, const ExId&) { ASSERT_TRUE(d.increment(kRoot, "n", 3)); }},
      {"list splice", [](AutoCommit& d, const ExId& l, const ExId&) {
         // Replaces the middle one of three elements by two, giving 1, 7, 8, 3.
         ASSERT_TRUE(d.splice(l, 1, 1, {ScalarValue::int_(7), ScalarValue::int_(8)}));
       }},
      {"list put", [](AutoCommit& d, const ExId& l, const ExId&) { ASSERT_TRUE(d.put(l, std::size_t{0}, ScalarValue::int_(9))); }},
      {"insert object", [](AutoCommit& d, const ExId& l, const ExId&) { ASSERT_TRUE(d.insert_object(l, 0, ObjType::Text)); }},
      {"text splice", [](AutoCommit& d, const ExId&, const ExId& t) { ASSERT_TRUE(d.splice_text(t, 1, 2, "xyz")); }},
      {"split and join", [](AutoCommit& d, const ExId&, const ExId& t) {
         ASSERT_TRUE(d.split_block(t, 1));
         ASSERT_TRUE(d.join_block(t, 3));
       }},
      {"mark", [](AutoCommit& d, const ExId&, const ExId& t) {
         ASSERT_TRUE(d.mark(t, marks::Mark{1, 3, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::Both));
       }},
  };
  for (const auto& [name, write] : writes) {
    // A new document for each write, so one that is not fully undone cannot affect the next.
    AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
    ASSERT_TRUE(doc.put(kRoot, "k", ScalarValue::str("old")));
    ASSERT_TRUE(doc.put(kRoot, "n", ScalarValue::counter(1)));
    const ExId list = *doc.put_object(kRoot, "l", ObjType::List);
    ASSERT_TRUE(doc.splice(list, 0, 0, {ScalarValue::int_(1), ScalarValue::int_(2), ScalarValue::int_(3)}));
    const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "hello"));
    // The starting content has to be committed, or the rollback below would take it away along
    // with the write.
    doc.commit();
    const Bytes before = doc.save();
    // Both are taken before the actor changes, so they describe a document that knows only actor
    // 1.
    const auto shown = doc.hydrate();
    // A second actor's write, so the rollback also drops an actor that only it added.
    doc.set_actor(test::actor_n(0));
    write(doc, list, text);
    // Read before the rollback, which must report the same count. The check for more than 0 rules
    // out a write that did nothing and would pass without testing anything.
    const std::size_t pending = doc.pending_ops();
    EXPECT_GT(pending, 0u) << name;
    EXPECT_EQ(doc.rollback(), pending) << name;
    EXPECT_EQ(doc.hydrate(), shown) << name;
    EXPECT_EQ(doc.save(), before) << name;
    // Actor 0 had no committed change, so the rollback must leave only actor 1 in the table.
    EXPECT_EQ(doc.document().op_set().actors().size(), 1u) << name;
  }
}

TEST(StringMigration, ConvertToTextTurnsStringsIntoTextsInOneChange) {
  AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
  ASSERT_TRUE(doc.put(kRoot, "k", ScalarValue::str("abc")));
  ASSERT_TRUE(doc.put(kRoot, "n", ScalarValue::int_(1)));
  const ExId list = *doc.put_object(kRoot, "l", ObjType::List);
  // A string inside a list, with a character outside the basic plane, next to a number that must
  // stay as it is.
  ASSERT_TRUE(doc.splice(list, 0, 0, {ScalarValue::int_(1), ScalarValue::str("x\xF0\x9F\x98\x80")}));
  const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "kept"));
  const Bytes saved = doc.save();
  LoadOptions options;
  options.string_migration = StringMigration::ConvertToText;
  auto migrated = AutoCommit::load_with_options(saved, options);
  ASSERT_TRUE(migrated) << migrated.error().message();
  // The change that was saved plus one for the whole migration, though two strings were converted.
  EXPECT_EQ(migrated->get_changes({}).size(), 2u);
  // The same key now holds an object. Its id comes back next to the value and is what text()
  // needs.
  auto k = *migrated->get(kRoot, "k");
  ASSERT_TRUE(k && k->first.is_object());
  EXPECT_EQ(*migrated->text(k->second), "abc");
  // The text takes the place of the string, so it is still found at index 1.
  auto x = *migrated->get(list, std::size_t{1});
  ASSERT_TRUE(x && x->first.is_object());
  EXPECT_EQ(*migrated->text(x->second), "x\xF0\x9F\x98\x80");
  EXPECT_EQ((*migrated->get(kRoot, "n"))->first.to_string(), "1");
  // An existing text is no string value and keeps both its id and its content.
  EXPECT_EQ(*migrated->text(text), "kept");
  // Without strings there is nothing to change.
  auto again = AutoCommit::load_with_options(migrated->save(), options);
  ASSERT_TRUE(again);
  // The second load uses the same options but finds no strings, so it adds no change and the heads
  // stay equal.
  EXPECT_EQ(again->get_heads(), migrated->get_heads());
}

}  // namespace
}  // namespace plait
