// A change made at older heads names only what those heads hold. Text `abcd` is committed, then
// marked; a write at the heads before the mark (in an isolated view, or on a copy forked there)
// is handed to a peer holding exactly those heads, which must take it, and once it has the mark
// as well must read as the writer does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using transaction::ExpandMark;
// A default-made id, passed as the parent object, names the document's root.
const ExId kRoot;

using Write = std::function<void(AutoCommit&, const ExId&, std::size_t)>;

// One kind of write, run on the text at a given index. A failed assertion inside the function
// leaves only that function, so check() goes on to its own assertions.
struct WriteRow {
  const char* name;
  Write write;
};

// The rows are static because each Case keeps a pointer to one of them.
const std::vector<WriteRow>& writes() {
  static const std::vector<WriteRow> rows{
      {"splice_text", [](AutoCommit& d, const ExId& t, std::size_t at) { ASSERT_TRUE(d.splice_text(t, at, 0, "xy")); }},
      {"update_text",
       [](AutoCommit& d, const ExId& t, std::size_t at) {
         std::string to = *d.text(t);
         // This inserts at a byte offset, which matches the index in every encoding used here
         // because "abcd" is ASCII.
         to.insert(at, "xy");
         ASSERT_TRUE(d.update_text(t, to));
       }},
      {"splice of elements",
       [](AutoCommit& d, const ExId& t, std::size_t at) {
         ASSERT_TRUE(d.splice(t, at, 0, {ScalarValue::str("x"), ScalarValue::int_(1)}));
       }},
      {"split_block", [](AutoCommit& d, const ExId& t, std::size_t at) { ASSERT_TRUE(d.split_block(t, at)); }},
      {"mark", [](AutoCommit& d, const ExId& t, std::size_t at) {
         // With at = 4 the range is [4, 4), so marking nothing is among the cases too.
         ASSERT_TRUE(d.mark(t, marks::Mark{at, 4, "link", ScalarValue::str("u")}, ExpandMark::Both));
       }},
  };
  return rows;
}

// One combination: start, end, expand and value describe the mark committed after the old heads,
// while write, at and forked describe the write made at those heads.
struct Case {
  TextEncoding enc;
  std::uint64_t start, end;
  ExpandMark expand;
  ScalarValue value;
  const WriteRow* write;
  std::size_t at;
  bool forked;

  std::string name() const {
    return std::string(write->name) + (forked ? " on a fork" : " isolated") + " at " + std::to_string(at) +
           " after a mark [" + std::to_string(start) + ", " + std::to_string(end) + ") expand " +
           std::to_string(static_cast<int>(expand)) + " value " + value.to_string() + " encoding " +
           std::to_string(static_cast<int>(enc));
  }
};

// Builds the text, marks it, makes the write at the heads before the mark, then replays that one
// change on a peer.
void check(const Case& c) {
  SCOPED_TRACE(c.name());
  AutoCommit doc = AutoCommit::new_with_encoding(c.enc).with_actor(test::actor_n(1));
  const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "abcd"));
  doc.commit();
  // Taken between the two commits, so these heads hold the text but not the mark.
  const std::vector<ChangeHash> old = doc.get_heads();
  ASSERT_TRUE(doc.mark(text, marks::Mark{c.start, c.end, "bold", c.value}, c.expand));
  doc.commit();

  std::optional<ChangeHash> made;
  if (c.forked) {
    auto fork = doc.fork_at(old);
    ASSERT_TRUE(fork);
    // The fork writes under its own actor, since the original has already used actor 1 for the
    // mark, a change the fork does not hold.
    AutoCommit writer = std::move(*fork).with_actor(test::actor_n(2));
    c.write->write(writer, text, c.at);
    made = writer.commit();
    ASSERT_TRUE(made);
    // Brings the fork's change back, so that on both paths doc ends up with the mark and the write
    // together.
    ASSERT_TRUE(doc.merge(writer));
  } else {
    ASSERT_TRUE(doc.isolate(old));
    c.write->write(doc, text, c.at);
    made = doc.commit();
    // Leaves the isolated view, so the comparisons below read the document with the mark included.
    doc.integrate();
    ASSERT_TRUE(made);
  }
  const auto change = doc.get_change_by_hash(*made);
  ASSERT_TRUE(change);
  // The change must depend on the old heads alone; naming the mark's change here would mean that
  // it was not made at those heads.
  ASSERT_EQ(change->deps(), old);

  auto peer = doc.fork_at(old);
  ASSERT_TRUE(peer);
  // The change goes in before the merge brings the mark. After the merge, a change that refers to
  // the mark's ops would find them, and the check would prove nothing.
  const auto taken = peer->load_incremental(change->raw_bytes());
  ASSERT_TRUE(taken) << taken.error().message();
  ASSERT_TRUE(peer->merge(doc));
  EXPECT_EQ(peer->get_heads(), doc.get_heads());
  EXPECT_EQ(*peer->text(text), *doc.text(text));
  EXPECT_EQ(*peer->marks(text), *doc.marks(text));
  EXPECT_TRUE(peer->hydrate() == doc.hydrate());
}

TEST(WritesAtOlderHeads, APeerHoldingOnlyTheDepsTakesTheChange) {
  const std::vector<ScalarValue> values{ScalarValue::boolean(true), ScalarValue::null()};
  const std::vector<TextEncoding> encodings{TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                            TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster};
  // Ten ranges, four expands, two values, five indexes and five writes make 2000 combinations;
  // four encodings isolated and one forked bring that to 10000 calls.
  for (std::uint64_t start = 0; start < 4; ++start)
    for (std::uint64_t end = start + 1; end <= 4; ++end)
      for (int expand = 0; expand < 4; ++expand)
        for (const ScalarValue& value : values)
          for (std::size_t at = 0; at <= 4; ++at)
            for (const WriteRow& write : writes())
              for (const bool forked : {false, true})
                for (const TextEncoding enc : encodings) {
                  // Every write in every encoding isolated; the copy forked at the heads in one.
                  if (forked && enc != TextEncoding::Utf16CodeUnit) continue;
                  check(Case{enc, start, end, static_cast<ExpandMark>(expand), value, &write, at, forked});
                  // A fatal assertion returns only from check(), so the loops must stop
                  // themselves; otherwise thousands of further cases would run.
                  if (testing::Test::HasFatalFailure()) return;
                }
}

}  // namespace
}  // namespace plait
