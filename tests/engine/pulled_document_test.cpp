// A peer's saved document pulled into a document: taken whole only when its changes pass what
// the intake checks and its rows lie as applying them puts them, else change by change, so it
// is accepted or refused as its changes would be, whichever call takes it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/storage/chunk.h"
#include "plait/engine/storage/document.h"
#include "plait/engine/storage/reconstruct.h"
#include "tests/engine/change_history.h"
#include "tests/engine/fuzz/altered_row.h"

namespace plait {
namespace {

using Bytes = std::vector<std::uint8_t>;

ActorId actor_n(std::uint8_t n) { return ActorId(std::vector<std::uint8_t>{n, n}); }

// A saved document of two changes by two writers whose second change the intake refuses, or
// whose rows are in another order than applying the changes puts them in: the first change's
// bytes, and the document's.
enum class Tampering { ObjectNobodyMade, InsertAfterAnotherListsElement, ElementsOutOfOrder, KeyOpsOutOfOrder };

struct Tampered {
  Bytes first;
  Bytes saved;
};

Tampered tampered(Tampering how) {
  using op_set2::Action;
  test::History h(2);
  h.begin(0);
  const ObjId list{h.put(ObjId::root(), "l", {}, ObjType::List)};
  const ObjId other{h.put(ObjId::root(), "o", {}, ObjType::List)};
  const OpId elem = h.insert(other, 0, ScalarValue::int_(1));
  h.commit();
  h.begin(1);
  // Two rows placed as given, the second after the first.
  auto place_two = [&](std::uint64_t at, op_set2::TxOp a, op_set2::TxOp b) {
    h.insert_row(at, a);
    h.insert_row(at + 1, b);
  };
  switch (how) {
    case Tampering::ObjectNobodyMade: {
      const auto op = h.tx(ObjId{OpId{99, 0}}, std::string("x"), false, Action::Set, ScalarValue::int_(1));
      h.insert_row(h.os.len(), op);
      h.pending.push_back(op);
      break;
    }
    case Tampering::InsertAfterAnotherListsElement: {
      const auto op = h.tx(list, ElemId{elem}, true, Action::Set, ScalarValue::int_(2));
      h.insert_row(h.os.scope_to_obj(list).end, op);
      h.pending.push_back(op);
      break;
    }
    case Tampering::ElementsOutOfOrder: {
      // Both at the head: the greater id comes first.
      const auto a = h.tx(list, ElemId::head(), true, Action::Set, ScalarValue::str("a"));
      const auto b = h.tx(list, ElemId::head(), true, Action::Set, ScalarValue::str("b"));
      place_two(h.os.scope_to_obj(list).start, a, b);
      h.pending = {a, b};
      break;
    }
    case Tampering::KeyOpsOutOfOrder: {
      // Two values of one key: the greater id wins.
      const auto a = h.tx(ObjId::root(), std::string("k"), false, Action::Set, ScalarValue::str("a"));
      const auto b = h.tx(ObjId::root(), std::string("k"), false, Action::Set, ScalarValue::str("b"));
      place_two(h.os.scope_to_obj(ObjId::root()).start, b, a);
      h.pending = {a, b};
      break;
    }
  }
  h.commit();
  std::vector<storage::Change> stored;
  for (const auto& c : h.changes) stored.push_back(c.stored());
  std::vector<std::uint8_t> op_bytes;
  const auto parts = storage::document_parts(h.os, stored, op_bytes);
  const auto first = h.changes.front().raw_bytes();
  return {Bytes(first.begin(), first.end()), storage::write_document_chunk(parts, false).into_bytes()};
}

// Pulled into a document holding its first change, a peer's saved document is refused exactly
// as its changes are refused one by one (with a patch log, or sent as changes), with the same
// error, the document left as it was; one whose rows replay would place otherwise reads as
// replayed. So does a pull into an empty document. Opening it with load reads it as saved.
TEST(PulledDocument, APulledDocumentIsTakenOnlyAsItsChangesWouldBe) {
  struct Case {
    Tampering how;
    const char* refusal;  // none: taken, reading as replayed
  };
  const Case cases[] = {
      {Tampering::ObjectNobodyMade, "an op on an object nobody made"},
      {Tampering::InsertAfterAnotherListsElement, "an insert after an element that exists nowhere"},
      {Tampering::ElementsOutOfOrder, nullptr},
      {Tampering::KeyOpsOutOfOrder, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    const Tampered t = tampered(c.how);
    auto seed = [&] { return std::move(*AutoCommit::load(t.first)).with_actor(actor_n(7)); };
    AutoCommit whole = seed(), replayed = seed(), empty;
    const auto heads = whole.get_heads();
    const auto as_seeded = whole.hydrate();
    replayed.update_diff_cursor();  // a patch log: the arrival is replayed
    auto taken = whole.load_incremental(t.saved);
    auto replay = replayed.load_incremental(t.saved);
    auto into_empty = empty.load_incremental(t.saved);
    ASSERT_TRUE(AutoCommit::load(t.saved)) << "a saved file stays readable";
    if (c.refusal) {
      ASSERT_FALSE(replay);
      EXPECT_NE(replay.error().message().find(c.refusal), std::string::npos) << replay.error().message();
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message(), replay.error().message());
      EXPECT_EQ(whole.get_heads(), heads);
      EXPECT_TRUE(whole.hydrate() == as_seeded);
      ASSERT_FALSE(into_empty);
      EXPECT_EQ(into_empty.error().message(), replay.error().message());
      continue;
    }
    ASSERT_TRUE(replay) << replay.error().message();
    ASSERT_TRUE(taken) << taken.error().message();
    ASSERT_TRUE(into_empty) << into_empty.error().message();
    EXPECT_EQ(whole.get_heads(), replayed.get_heads());
    EXPECT_TRUE(whole.hydrate() == replayed.hydrate());
    EXPECT_TRUE(empty.hydrate() == replayed.hydrate());
    const Bytes sent_as_changes = AutoCommit::load(t.saved)->save_after(heads);
    AutoCommit changes = seed();
    ASSERT_TRUE(changes.load_incremental(sent_as_changes));
    EXPECT_TRUE(changes.hydrate() == replayed.hydrate());
  }
}

// Documents that writes and merges of several writers make pass the intake's checks whole, so
// a pull of an honest snapshot keeps its speed.
TEST(PulledDocument, DocumentsOfMergedWritersPassTheChecksWhole) {
  for (TextEncoding enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster}) {
    AutoCommit a = AutoCommit::new_with_encoding(enc).with_actor(actor_n(1));
    const ExId text = *a.put_object(ExId(), "text", ObjType::Text);
    const ExId list = *a.put_object(ExId(), "list", ObjType::List);
    const ExId map = *a.put_object(ExId(), "map", ObjType::Map);
    ASSERT_TRUE(a.splice_text(text, 0, 0, "hello world"));
    ASSERT_TRUE(a.put(map, "n", ScalarValue::counter(1)));
    a.commit();
    AutoCommit b = a.fork().with_actor(actor_n(2));
    AutoCommit c = a.fork().with_actor(actor_n(3));
    for (int round = 0; round < 3; ++round) {
      // Concurrent typing at one place, inserts at one index, puts on one key, increments,
      // deletions, marks and nested objects.
      for (AutoCommit* d : {&a, &b, &c}) {
        ASSERT_TRUE(d->splice_text(text, 5, 1, "ðx"));
        ASSERT_TRUE(d->insert(list, 0, ScalarValue::int_(round)));
        ASSERT_TRUE(d->put(map, "k", ScalarValue::str("v")));
        ASSERT_TRUE(d->increment(map, "n", 2));
        ASSERT_TRUE(d->mark(text, marks::Mark{1, 4, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::After));
        ASSERT_TRUE(d->put_object(map, "m" + std::to_string(round), ObjType::List));
        d->commit();
      }
      ASSERT_TRUE(b.delete_(list, Prop(std::size_t{0})));
      b.commit();
      ASSERT_TRUE(a.merge(b));
      ASSERT_TRUE(c.merge(a));
      ASSERT_TRUE(b.merge(c));
    }
    const Bytes saved = b.save();
    auto parsed = storage::parse_chunk(parse::Input(saved));
    ASSERT_TRUE(parsed);
    auto checked = storage::reconstruct_op_set(std::get<storage::StoredDocument>(parsed->value),
                                               storage::HeadsVerification::Check, enc, nullptr,
                                               storage::RebuildOutput::GraphOnly, storage::ChangeChecks::AsReceived);
    EXPECT_TRUE(checked) << checked.error().to_string();
  }
}

// The rows of the document's latest op and of the op it replaced (whose successor it is).
struct LatestRows {
  std::uint64_t latest = 0, replaced = 0;
};
LatestRows latest_rows(const Bytes& saved) {
  auto parsed = storage::parse_chunk(parse::Input(saved));
  const auto& doc = std::get<storage::StoredDocument>(parsed->value);
  std::vector<op_set2::OpColumnEntry> dir;
  for (const auto& c : doc.op_directory().columns()) dir.push_back({c.spec.word, c.data.start, c.data.end});
  auto ops = op_set2::OpSet::from_doc(dir, doc.op_bytes(), doc.actors(), TextEncoding::UnicodeCodePoint);
  std::vector<op_set2::Op> rows;
  op_set2::OpIter it(ops->cols(), 0, ops->len());
  for (op_set2::Op op; *it.try_next_into(op);) rows.push_back(op);
  LatestRows found;
  for (std::uint64_t r = 0; r < rows.size(); ++r)
    if (rows[r].id.counter > rows[found.latest].id.counter) found.latest = r;
  for (std::uint64_t r = 0; r < rows.size(); ++r)
    for (const auto& s : rows[r].succ)
      if (s.id == rows[found.latest].id) found.replaced = r;
  return found;
}

// A saved document with one op row altered and its heads made right again, pulled into a
// document holding its seed: taken whole, it reads exactly as its changes replayed (with a
// patch log) read, or both refuse it alike; so does a pull into an empty document. The row
// altered is the latest op's, which replaces a value, or the replaced one's: stored as a
// deletion, the latest op's change is an honest deletion of that value, which the row must
// never show.
TEST(PulledDocument, AnAlteredRowReadsAsReplayedOrIsRefused) {
  using fuzz::RowAlteration;
  using op_set2::Action;
  const ExId root;
  struct Case {
    const char* name;
    std::function<void(AutoCommit&)> write;  // on a document holding text "t", list "l", map "m"
    RowAlteration how;
    std::uint64_t arg;
    const char* refusal;  // none: taken, reading as replayed
  };
  const auto put_injected = [](AutoCommit& d) {
    const ExId m = d.get(ExId(), "m").value()->second;
    ASSERT_TRUE(d.put(m, "k", ScalarValue::str("injected")));
  };
  const Case cases[] = {
      {"text element replaced by a text",
       [](AutoCommit& d) {
         const ExId t = d.get(ExId(), "t").value()->second;
         ASSERT_TRUE(d.put(t, std::size_t{1}, ScalarValue::str("injected")));
       },
       RowAlteration::Action, static_cast<std::uint64_t>(Action::Delete), "a deletion stored as an op"},
      {"text element replaced by a number",
       [](AutoCommit& d) {
         const ExId t = d.get(ExId(), "t").value()->second;
         ASSERT_TRUE(d.put(t, std::size_t{1}, ScalarValue::int_(7)));
       },
       RowAlteration::Action, static_cast<std::uint64_t>(Action::Delete), "a deletion stored as an op"},
      {"map key overwritten", put_injected, RowAlteration::Action, static_cast<std::uint64_t>(Action::Delete), "a deletion stored as an op"},
      {"counter incremented",
       [](AutoCommit& d) {
         const ExId m = d.get(ExId(), "m").value()->second;
         ASSERT_TRUE(d.increment(m, "c", 5));
       },
       RowAlteration::Action, static_cast<std::uint64_t>(Action::Delete), "a deletion stored as an op"},
      {"list element replaced",
       [](AutoCommit& d) {
         const ExId l = d.get(ExId(), "l").value()->second;
         ASSERT_TRUE(d.put(l, std::size_t{0}, ScalarValue::int_(9)));
       },
       RowAlteration::Action, static_cast<std::uint64_t>(Action::Delete), "a deletion stored as an op"},
      // The replaced value's entry naming its successor: dropped, both values stand.
      {"map key overwritten, entry dropped", put_injected, RowAlteration::SuccDropped, 0, nullptr},
      {"map key overwritten, entry doubled", put_injected, RowAlteration::SuccDoubled, 0, "predecessors out of order"},
      {"map key overwritten twice, entry moved to the first value",
       [&](AutoCommit& d) {
         const ExId m = d.get(ExId(), "m").value()->second;
         ASSERT_TRUE(d.put(m, "k", ScalarValue::str("w")));
         put_injected(d);
       },
       RowAlteration::SuccMoved, 0, nullptr},
  };
  for (TextEncoding enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf16CodeUnit}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      AutoCommit base = AutoCommit::new_with_encoding(enc).with_actor(actor_n(1));
      const ExId t = *base.put_object(root, "t", ObjType::Text);
      const ExId l = *base.put_object(root, "l", ObjType::List);
      const ExId m = *base.put_object(root, "m", ObjType::Map);
      ASSERT_TRUE(base.splice_text(t, 0, 0, "ab"));
      ASSERT_TRUE(base.insert(l, 0, ScalarValue::int_(1)));
      ASSERT_TRUE(base.put(m, "k", ScalarValue::str("v")));
      ASSERT_TRUE(base.put(m, "c", ScalarValue::counter(1)));
      base.commit();
      const Bytes seed = base.save();
      AutoCommit writer = base.fork().with_actor(actor_n(2));
      c.write(writer);
      writer.commit();
      const Bytes saved = writer.save_nocompress();
      const LatestRows rows = latest_rows(saved);
      const bool on_replaced = c.how == RowAlteration::SuccDropped || c.how == RowAlteration::SuccDoubled ||
                               c.how == RowAlteration::SuccMoved;
      // A moved entry goes to the row before the replaced one.
      const fuzz::AlteredRow alteration{c.how, on_replaced ? rows.replaced : rows.latest, c.arg, rows.replaced - 1};
      const auto altered = fuzz::alter_rows(saved, std::span(&alteration, 1));
      ASSERT_TRUE(altered);

      LoadOptions options;
      options.text_encoding = enc;
      auto seeded = [&] { return std::move(*AutoCommit::load_with_options(seed, options)).with_actor(actor_n(7)); };
      AutoCommit whole = seeded(), replayed = seeded();
      AutoCommit empty = AutoCommit::new_with_encoding(enc);
      replayed.update_diff_cursor();  // a patch log: the arrival is replayed
      auto taken = whole.load_incremental(*altered);
      auto replay = replayed.load_incremental(*altered);
      auto into_empty = empty.load_incremental(*altered);
      if (c.refusal) {
        ASSERT_FALSE(taken);
        EXPECT_NE(taken.error().message().find(c.refusal), std::string::npos) << taken.error().message();
        ASSERT_FALSE(replay);
        EXPECT_EQ(replay.error().message(), taken.error().message());
        ASSERT_FALSE(into_empty);
        EXPECT_EQ(into_empty.error().message(), taken.error().message());
        // Plain load opens a file unchecked, but a deletion row no save writes it refuses too.
        if (c.how == RowAlteration::Action) {
          EXPECT_FALSE(AutoCommit::load(*altered));
        }
        continue;
      }
      ASSERT_TRUE(replay) << replay.error().message();
      ASSERT_TRUE(taken) << taken.error().message();
      ASSERT_TRUE(into_empty) << into_empty.error().message();
      EXPECT_EQ(whole.get_heads(), replayed.get_heads());
      EXPECT_TRUE(whole.hydrate() == replayed.hydrate());
      EXPECT_TRUE(empty.hydrate() == replayed.hydrate());
    }
  }
}

}  // namespace
}  // namespace plait
