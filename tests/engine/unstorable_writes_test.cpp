// Values the storage format cannot hold. Strings a write stores that are not UTF-8: a column
// refuses them (a mark name stopped the process) or the save holding them no longer loads, so
// every write refuses them before its first op. A commit message cannot be refused: its faults
// become U+FFFD. An unknown value whose type code is one of the known kinds' (or needs more
// than four bits) was written as another kind: the save no longer loaded or loaded with other
// hashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;
const std::string kBad = "x\xC3";  // a sequence cut short

using Result = strata::expected<void, PlaitError>;

template <class T>
Result plain(const strata::expected<T, PlaitError>& r) {
  if (!r) return strata::unexpected(r.error());
  return {};
}

TEST(UnstorableWrites, EveryStoredStringIsCheckedBeforeTheFirstOp) {
  struct Row {
    const char* name;
    std::function<Result(AutoCommit&, const ExId& text, const ExId& list)> write;
  };
  const ScalarValue bad = ScalarValue::str(kBad);
  const std::vector<Row> rows{
      {"put value", [&](AutoCommit& d, const ExId&, const ExId&) { return d.put(kRoot, "k", bad); }},
      {"put key", [&](AutoCommit& d, const ExId&, const ExId&) { return d.put(kRoot, kBad, ScalarValue::int_(1)); }},
      {"object key", [&](AutoCommit& d, const ExId&, const ExId&) { return plain(d.put_object(kRoot, kBad, ObjType::Map)); }},
      {"list put", [&](AutoCommit& d, const ExId&, const ExId& l) { return d.put(l, Prop(std::size_t{0}), bad); }},
      {"list insert", [&](AutoCommit& d, const ExId&, const ExId& l) { return d.insert(l, 1, bad); }},
      // The bad value after a good one: the good one must not go in either.
      {"list splice", [&](AutoCommit& d, const ExId&, const ExId& l) { return d.splice(l, 0, 1, {ScalarValue::int_(2), bad}); }},
      {"text insert", [&](AutoCommit& d, const ExId& t, const ExId&) { return d.insert(t, 0, bad); }},
      {"text splice of values", [&](AutoCommit& d, const ExId& t, const ExId&) { return d.splice(t, 0, 0, {bad}); }},
      {"mark name", [&](AutoCommit& d, const ExId& t, const ExId&) {
         return d.mark(t, marks::Mark{0, 1, kBad, ScalarValue::boolean(true)}, ExpandMark::Both);
       }},
      {"mark value", [&](AutoCommit& d, const ExId& t, const ExId&) {
         return d.mark(t, marks::Mark{0, 1, "link", bad}, ExpandMark::None);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
    const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
    const ExId list = *doc.put_object(kRoot, "list", ObjType::List);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "ab"));
    ASSERT_TRUE(doc.insert(list, 0, ScalarValue::int_(1)));
    doc.commit();
    const auto saved = doc.save();
    const auto refused = row.write(doc, text, list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid string");
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_EQ(doc.save(), saved);
  }
}

TEST(UnstorableWrites, ACommitMessageKeepsWhatIsUtf8) {
  AutoCommit doc;
  ASSERT_TRUE(doc.put(kRoot, "k", ScalarValue::int_(1)));
  const auto hash = doc.commit_with(CommitOptions{"ok " + kBad + " \xFF!", std::nullopt});
  ASSERT_TRUE(hash);
  const auto change = doc.get_change_by_hash(*hash);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->message(), "ok x\xEF\xBF\xBD \xEF\xBF\xBD!");
  auto back = AutoCommit::load(doc.save());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->get_heads(), std::vector<ChangeHash>{*hash});
}

TEST(UnstorableWrites, UnknownValuesOnlyWithTheTypeCodesKeptForThem) {
  for (const int code : {0, 6, 7, 9, 10, 15, 16, 17, 255}) {
    SCOPED_TRACE(code);
    const bool kept = code >= 10 && code <= 15;
    const ScalarValue value = ScalarValue::unknown(static_cast<std::uint8_t>(code), {0xC3, 0x28});
    AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
    const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
    const ExId list = *doc.put_object(kRoot, "list", ObjType::List);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "ab"));
    doc.commit();
    for (const Result& r : {doc.put(kRoot, "k", value), doc.insert(list, 0, value), doc.splice(list, 0, 0, {value}),
                            doc.mark(text, marks::Mark{0, 1, "m", value}, ExpandMark::None)}) {
      ASSERT_EQ(r.has_value(), kept);
      if (!kept) {
        EXPECT_EQ(r.error().message(),
                  "invalid value for ValueMeta: unknown type code " + std::to_string(code) + " is not one of 10 to 15");
      }
    }
    EXPECT_EQ(doc.pending_ops(), kept ? 5u : 0u);
    doc.commit();
    auto back = AutoCommit::load(doc.save());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->get_heads(), doc.get_heads());
    if (kept) { EXPECT_EQ((*back->get(kRoot, "k"))->first.scalar(), value); }
  }
}

}  // namespace
}  // namespace plait
