/*
 * Turns saved document chunks back into an op set, changes and a graph, and checks that asking for
 * the graph alone gives the same outcome as rebuilding the changes. Chunks come from a fixed
 * history (edited, then save), from seeded random editing (random_document), or from change rows
 * altered by hand and written again. They pass through load, which parses the chunk and calls
 * reconstruct_op_set. expect_graph_only_agrees does this once per output mode and compares either
 * the two errors or the two results.
 */
#include "plait/engine/storage/reconstruct.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "plait/engine/autocommit.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/storage/chunk.h"
#include "tests/engine/change_history.h"

namespace plait::storage {
namespace {

using S = plait::ScalarValue;

// Two actors: a text typed by one, a map key overwritten concurrently and then deleted, and a
// change without ops.
test::History edited() {
  test::History h(2);
  h.begin(0);
  const ObjId text{h.put(ObjId::root(), "text", {}, ObjType::Text)};
  // The index i / 2 runs 0, 0, 1, 1, 2 and so on, so from the second insert on the characters land
  // inside the text or at its front, and text order differs from typing order.
  for (int i = 0; i < 20; ++i) h.insert(text, static_cast<std::uint64_t>(i / 2), S::str("a"));
  h.put(ObjId::root(), "n", S::int_(4));
  h.commit("typing");
  // Taken before either writer overwrites "n". Both of the next changes start from these heads,
  // which is what makes the values 5 and 6 concurrent.
  const auto base = h.graph.heads_vec();
  h.begin(1, base);
  h.put(ObjId::root(), "n", S::int_(5));
  h.commit();
  h.begin(0, base);
  h.put(ObjId::root(), "n", S::int_(6));
  h.delete_index(text, 3);
  h.commit();
  h.begin(1);
  h.del(ObjId::root(), "n");
  h.commit();
  h.begin(0);
  h.commit("nothing");
  return h;
}

// A saved chunk together with the op column layout of the op set it came from, so that a reloaded
// op set can be compared with the original byte for byte.
struct Saved {
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> layout_bytes;
};

Saved save(const test::History& h, std::optional<ChangeHash> head = std::nullopt) {
  std::vector<Change> stored;
  for (const auto& c : h.changes) stored.push_back(c.stored());
  std::vector<std::uint8_t> op_bytes;
  auto parts = document_parts(h.os, stored, op_bytes);
  // Replaces all real heads with one given hash, which lets a test store heads that disagree with
  // the changes.
  if (head) parts.heads = {{*head, 0}};
  return {write_document_chunk(parts, true).into_bytes(), op_set2::doc_op_column_layout(h.os.cols()).bytes};
}

strata::expected<ReconstructedDocument, ReconstructError> load(const std::vector<std::uint8_t>& chunk,
                                                               HeadsVerification verify,
                                                               RebuildOutput output = RebuildOutput::Changes) {
  // The chunk must parse and must be a document: EXPECT_TRUE does not stop the function, and
  // std::get throws for any other kind of chunk.
  auto parsed = parse_chunk(parse::Input(chunk));
  EXPECT_TRUE(parsed);
  return reconstruct_op_set(std::get<StoredDocument>(parsed->value), verify, TextEncoding::UnicodeCodePoint, nullptr,
                            output);
}

// The graph alone (hashed straight from the rows and ops) equals the graph of the changes the
// collector rebuilds: the same hashes, heads, metadata and max op, or the same error.
// Documents as the engine saves them take the straight way, keeping no change.
void expect_graph_only_agrees(const std::vector<std::uint8_t>& chunk, HeadsVerification verify, const char* what,
                              bool straight = false) {
  auto full = load(chunk, verify, RebuildOutput::Changes);
  auto graph = load(chunk, verify, RebuildOutput::GraphOnly);
  // Has to stop here on a difference, since the lines below read the error or the value of both
  // results.
  ASSERT_EQ(full.has_value(), graph.has_value()) << what;
  if (!full) {
    EXPECT_EQ(graph.error().to_string(), full.error().to_string()) << what;
    return;
  }
  // Only the straight way promises to keep no changes. Callers that pass false make no claim about
  // which way was taken.
  if (straight) {
    EXPECT_TRUE(graph->changes.empty()) << what;
  }
  // The debug text stands in for a field-by-field comparison of the two graphs.
  EXPECT_EQ(graph->graph.debug(), full->graph.debug()) << what;
  EXPECT_EQ(graph->heads, full->heads) << what;
  EXPECT_EQ(graph->max_op, full->max_op) << what;
  EXPECT_EQ(op_set2::doc_op_column_layout(graph->op_set.cols()).bytes,
            op_set2::doc_op_column_layout(full->op_set.cols()).bytes)
      << what;
}

// Three writers editing maps (values, nulls, booleans and objects over one another), a list,
// a text with marks and counters, forking and merging, with messages (empty ones too), times,
// large changes and empty ones.
std::vector<std::uint8_t> random_document(std::uint32_t seed) {
  // A failing seed can be run again, as the generator's sequence is fixed by the standard. Where
  // one call has several picks among its arguments, the compiler chooses their order, so don't pin
  // the exact contents of a document.
  std::mt19937 rng(seed);
  // n must not be zero, as it is the divisor. Callers add 1 to a length or test it first.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  using V = plait::ScalarValue;
  std::vector<AutoCommit> docs;
  // The creator's actor id starts with 0x30 and the forks' with 0x10 and 0x20, so byte order of
  // the ids differs from the order in which the writers appear.
  docs.push_back(AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x30, 0x01})));
  // The shared objects and the counter are made and committed before the forks, so that all three
  // writers edit the same ones.
  const ExId text = *docs[0].put_object(ExId(), Prop("text"), ObjType::Text);
  const ExId list = *docs[0].put_object(ExId(), Prop("list"), ObjType::List);
  const ExId map = *docs[0].put_object(ExId(), Prop("map"), ObjType::Map);
  EXPECT_TRUE(docs[0].put(ExId(), Prop("n"), V::counter(std::int64_t{5})));
  docs[0].commit();
  for (std::uint8_t a : {0x10, 0x20}) docs.push_back(docs[0].fork().with_actor(ActorId(std::vector<std::uint8_t>{a, 0x02})));
  for (int round = 0; round < 40; ++round) {
    AutoCommit& d = docs[pick(3)];
    // About one round in eight makes a large change of 30 edits; the others make 1 to 4.
    const int edits = pick(8) == 0 ? 30 : 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
      // Read again for every edit, because the previous edit may have changed the lengths that
      // bound the picks below.
      const std::size_t len = d.length(text);
      const std::size_t items = d.length(list);
      switch (pick(10)) {
        case 0:
          (void)d.splice_text(text, pick(static_cast<std::uint32_t>(len) + 1), 0, pick(2) ? "ab" : "\u00e9\U0001F600");
          break;
        case 1:
          if (len > 0) (void)d.splice_text(text, pick(static_cast<std::uint32_t>(len)), 1, "");
          break;
        case 2:
          (void)d.put(map, Prop(pick(2) ? "k" : "key"), pick(2) ? V::str("v") : V::f64(1.5));
          break;
        case 3:
          (void)d.delete_(map, Prop("k"));
          break;
        // Gives steps from -3 to 3. The cast comes before the subtraction, so a pick of 0 becomes
        // -3 rather than wrapping round.
        case 4:
          (void)d.increment(ExId(), Prop("n"), static_cast<std::int64_t>(pick(7)) - 3);
          break;
        case 5:
          (void)d.insert(list, pick(static_cast<std::uint32_t>(items) + 1), pick(2) ? V::int_(-7) : V::uint(300));
          break;
        case 6:
          if (items > 0) (void)d.delete_(list, Prop(static_cast<std::size_t>(pick(static_cast<std::uint32_t>(items)))));
          break;
        case 7:
          // With len 2, pick(1) gives start 0 and the mark covers 0 to 1. With len 1 the divisor
          // would be zero.
          if (len > 1) {
            const std::size_t start = pick(static_cast<std::uint32_t>(len - 1));
            (void)d.mark(text, marks::Mark{start, start + 1, pick(2) ? "b" : "em", pick(3) ? V::boolean(true) : V::null()},
                         static_cast<transaction::ExpandMark>(pick(4)));
          }
          break;
        case 8:
          // Overwrites by ops that carry no value bytes.
          if (pick(2)) (void)d.put(map, Prop("k"), pick(2) ? V::null() : V::boolean(false));
          else (void)d.put_object(map, Prop("k"), ObjType::List);
          break;
        default:
          (void)d.put(ExId(), Prop("t"), V::timestamp(static_cast<std::int64_t>(rng())));
      }
    }
    // A quarter of the rounds commit with a message and time, a quarter add an empty change, and
    // the rest commit plainly. Times are 0 to 999, or zero and below in steps of 4096, down to
    // about -17.6 trillion, which fits in 64 bits.
    switch (pick(4)) {
      case 0:
        d.commit_with({std::string(pick(2) ? "" : "note"),
                       pick(2) ? static_cast<std::int64_t>(pick(1000)) : -static_cast<std::int64_t>(rng()) * 4096});
        break;
      case 1:
        d.empty_change({});
        break;
      default:
        d.commit();
    }
    if (pick(3) == 0) {
      AutoCommit& other = docs[pick(3)];
      // The other document may be the same one, in which case the merge is skipped.
      if (&other != &d) (void)d.merge(other);
    }
  }
  // Brings the forks' work into the first document, the only one that is saved.
  for (std::size_t i = 1; i < docs.size(); ++i) (void)docs[0].merge(docs[i]);
  return docs[0].save();
}

// Change rows that do not fit their ops, however they are off, fail (or load) the same way
// whether the changes are rebuilt or only hashed.
TEST(Reconstruct, RowsThatDoNotFitTheOpsFailTheSameWayWhenOnlyHashed) {
  const auto bytes = random_document(3);
  auto parsed = parse_chunk(parse::Input(bytes));
  ASSERT_TRUE(parsed);
  // Refers into parsed, and with_rows reads from it on each call, so parsed has to stay alive
  // throughout.
  const auto& doc = std::get<StoredDocument>(parsed->value);
  std::vector<ChangeMetadata> rows;
  // next() has two layers: the outer one fails on a bad row, the inner one is empty after the last
  // row.
  for (auto it = doc.iter_changes();;) {
    auto row = it.next();
    ASSERT_TRUE(row);
    if (!*row) break;
    rows.push_back(std::move(**row));
  }
  // Makes the four positions altered below distinct: 11 rows would give 0, 1, 5 and 10.
  ASSERT_GT(rows.size(), 10u);
  // Swaps only the change rows. Actors, ops and heads stay those of the original document, so a
  // failure can come only from the altered row.
  auto with_rows = [&](std::vector<ChangeMetadata> changed) {
    DocumentParts parts;
    parts.actors = doc.actors();
    parts.changes = std::move(changed);
    parts.op_directory = doc.op_directory();
    parts.op_data = doc.op_bytes();
    for (const auto& h : doc.heads()) parts.heads.push_back({h, 0});
    return write_document_chunk(parts, false).into_bytes();
  };
  // The control case: rows read and written back unaltered must still load the straight way,
  // otherwise the cases below would prove little.
  expect_graph_only_agrees(with_rows(rows), HeadsVerification::Check, "unchanged", true);
  // Each entry spoils one field of one row. The actor case wraps at 3 because random_document has
  // three writers.
  const std::vector<std::pair<const char*, std::function<void(ChangeMetadata&)>>> changes = {
      {"max op one less", [](ChangeMetadata& r) { r.max_op -= 1; }},
      {"max op one more", [](ChangeMetadata& r) { r.max_op += 1; }},
      {"seq one more", [](ChangeMetadata& r) { r.seq += 1; }},
      {"another actor", [](ChangeMetadata& r) { r.actor = (r.actor + 1) % 3; }},
      {"message not UTF-8", [](ChangeMetadata& r) { r.message = std::string("\xff"); }},
      {"extra bytes", [](ChangeMetadata& r) { r.extra = {1, 2, 3}; }},
      {"no deps", [](ChangeMetadata& r) { r.deps.clear(); }},
  };
  for (const auto& [what, change] : changes) {
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, rows.size() / 2, rows.size() - 1}) {
      auto changed = rows;
      change(changed[i]);
      expect_graph_only_agrees(with_rows(changed), HeadsVerification::Check, what);
      // The stored heads still belong to the unaltered rows, so the checked run can end at the
      // heads. The unchecked run lets the two graphs be compared where the rows still load.
      expect_graph_only_agrees(with_rows(changed), HeadsVerification::DontCheck, what);
    }
  }
}

TEST(Reconstruct, TheGraphAloneAgreesWithTheRebuiltChanges) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const auto bytes = random_document(seed);
    expect_graph_only_agrees(bytes, HeadsVerification::Check, "random document", true);
  }
  // Its changes start past the ops their deps end at: the collector's way, which allows that.
  const test::History h = edited();
  expect_graph_only_agrees(save(h).chunk, HeadsVerification::Check, "edited");
  // The first change is not a head of the finished history, so both modes must fail alike when
  // heads are checked, and load alike when they are not.
  expect_graph_only_agrees(save(h, h.changes[0].hash()).chunk, HeadsVerification::Check, "wrong heads");
  expect_graph_only_agrees(save(h, h.changes[0].hash()).chunk, HeadsVerification::DontCheck, "wrong heads unchecked");
}

TEST(Reconstruct, RebuildsTheOpSetTheChangesAndTheirGraph) {
  const test::History h = edited();
  const Saved saved = save(h);
  auto r = load(saved.chunk, HeadsVerification::Check);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(op_set2::doc_op_column_layout(r->op_set.cols()).bytes, saved.layout_bytes);
  // Stops on a difference, as the loop below indexes both lists by the same i.
  ASSERT_EQ(r->changes.size(), h.changes.size());
  for (std::size_t i = 0; i < h.changes.size(); ++i) EXPECT_EQ(r->changes[i].hash(), h.changes[i].hash()) << i;
  EXPECT_EQ(r->heads, h.graph.heads_vec());
  EXPECT_EQ(r->graph.heads(), h.graph.heads());
  EXPECT_EQ(r->graph.hashes_since({}), h.graph.hashes_since({}));
  EXPECT_EQ(r->max_op, h.max_op);
}

TEST(Reconstruct, StoredHeadsMustMatchWhenChecked) {
  const test::History h = edited();
  const Saved saved = save(h, h.changes[0].hash());
  auto mismatch = load(saved.chunk, HeadsVerification::Check);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "mismatching heads");
  // The error also carries the heads worked out from the changes, which are the true ones of the
  // history.
  EXPECT_EQ(mismatch.error().derived_heads, h.graph.heads_vec());
  EXPECT_TRUE(load(saved.chunk, HeadsVerification::DontCheck));
}

TEST(Reconstruct, RejectsChangeRowsThatDoNotFitTheOps) {
  // Writes rows with no op columns and no heads. A row with max op 0 therefore needs no ops, while
  // one with max op 5 lacks them all. The single default actor gives the "3/1" in the expected
  // error: index 3, table size 1.
  auto with_rows = [](std::vector<ChangeMetadata> rows, std::size_t actors = 1) {
    DocumentParts parts;
    for (std::size_t i = 0; i < actors; ++i) parts.actors.push_back(ActorId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1)}));
    parts.changes = std::move(rows);
    return write_document_chunk(parts, false).into_bytes();
  };
  // Rows list actor, seq and max op first, with deps sixth as indexes of other rows. Cases about
  // deps and seq use max op 0, so that missing ops don't hide the error under test.
  struct Case {
    const char* what;
    std::vector<ChangeMetadata> rows;
    const char* error;
  } cases[] = {
      // Row 1 depends on row 0 (max op 5) but ends at op 3.
      {"ends before its start", {{0, 1, 5, 0, std::nullopt, {}, {}}, {0, 2, 3, 0, std::nullopt, {0}, {}}},
       "max_op is lower than start_op"},
      {"actor beyond the table", {{3, 1, 5, 0, std::nullopt, {}, {}}}, "actor index out of range 3/1"},
      // No op of the op set belongs to a change that should hold five.
      {"ops missing", {{0, 1, 5, 0, std::nullopt, {}, {}}}, "invalid changes: missing ops"},
      {"dep names a later row", {{0, 1, 0, 0, std::nullopt, {1}, {}}, {0, 2, 0, 0, std::nullopt, {}, {}}},
       "invalid value in column deps: dependency index out of range"},
      {"seq gap", {{0, 1, 0, 0, std::nullopt, {}, {}}, {0, 3, 0, 0, std::nullopt, {}, {}}},
       "invalid changes: changes out of order"},
  };
  for (auto& c : cases) {
    auto r = load(with_rows(c.rows), HeadsVerification::DontCheck);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    // The graph-only mode must report the same error text as the rebuild.
    expect_graph_only_agrees(with_rows(c.rows), HeadsVerification::DontCheck, c.what);
  }
}

}  // namespace
}  // namespace plait::storage
