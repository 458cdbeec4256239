// Op columns of a stored document: the save layout, loading it back, and what loading rejects.
#include "plait/engine/op_set2/op_columns.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_set.h"
#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::Driver;
using S = plait::ScalarValue;
namespace spec = op_spec;

// Flattens each (spec, byte range) pair into the entry form that the loaders take; the ranges
// still point into layout.bytes.
std::vector<OpColumnEntry> entries(const OpColumnLayout& layout) {
  std::vector<OpColumnEntry> out;
  for (auto [s, r] : layout.columns) out.push_back({s, r.first, r.second});
  return out;
}

// Keeps only the specs, in layout order, to compare which columns were written regardless of where
// their bytes lie.
std::vector<std::uint32_t> specs(const OpColumnLayout& layout) {
  std::vector<std::uint32_t> out;
  for (auto [s, r] : layout.columns) out.push_back(s);
  return out;
}

// A document of hand-made columns, each given as its values.
struct DocBuilder {
  // One buffer holds the bytes of every column; layout.columns gives each spec its range in it.
  OpColumnLayout layout;
  // Appends without sorting or looking for an earlier column of the same spec, so the caller's
  // order becomes the column order.
  template <class Col, class Values>
  DocBuilder& add(std::uint32_t s, const Values& values) {
    const auto col = Col::from_values(values);
    const auto r = col.save_to(layout.bytes);
    layout.columns.emplace_back(s, r);
    return *this;
  }
  // Replaces the column of a spec by new values.
  template <class Col, class Values>
  DocBuilder& set(std::uint32_t s, const Values& values) {
    // Only the entry goes. The old bytes stay in the buffer with no range pointing at them, so the
    // other columns' ranges remain valid.
    std::erase_if(layout.columns, [&](const auto& c) { return c.first == s; });
    add<Col>(s, values);
    // The new entry was appended at the end; sorting puts it back in its place by spec.
    std::sort(layout.columns.begin(), layout.columns.end());
    return *this;
  }
  // Like set, but takes the encoded bytes as they are, for plain value bytes and for encodings
  // that the column types refuse to write.
  DocBuilder& raw(std::uint32_t s, std::vector<std::uint8_t> bytes) {
    std::erase_if(layout.columns, [&](const auto& c) { return c.first == s; });
    const std::size_t start = layout.bytes.size();
    layout.bytes.insert(layout.bytes.end(), bytes.begin(), bytes.end());
    layout.columns.emplace_back(s, strata::ByteRange{start, layout.bytes.size()});
    std::sort(layout.columns.begin(), layout.columns.end());
    return *this;
  }
};

using A = std::optional<strata::ActorIdx>;
using I = std::optional<std::int64_t>;
using U = std::optional<std::uint64_t>;
using Str = std::optional<std::string_view>;
using M = std::optional<strata::ValueMeta>;

// Two root map puts "a" = 1 and "b" = 2 by actor 0, in stored form; the caller may swap columns.
DocBuilder two_puts() {
  DocBuilder b;
  // Added in the order in which a saved document lists its columns, since add does not sort. Each
  // value meta 0x14 gives a length of one byte, so the two raw value bytes are one for each row.
  b.add<StrColumn>(spec::kKeyStr, std::vector<Str>{"a", "b"})
      .add<ActorColumn>(spec::kIdActor, std::vector<A>{strata::ActorIdx{0}, strata::ActorIdx{0}})
      .add<DeltaColumn>(spec::kIdCtr, std::vector<I>{1, 2})
      .add<BoolColumn>(spec::kInsert, std::vector<bool>{false, false})
      .add<ActionColumn>(spec::kAction, std::vector<strata::Action>{strata::Action::Set, strata::Action::Set})
      .add<MetaColumn>(spec::kValueMeta, std::vector<M>{strata::ValueMeta{0x14}, strata::ValueMeta{0x14}})
      .raw(spec::kValue, {1, 2})
      .add<U64Column>(spec::kSuccCount, std::vector<U>{0, 0});
  return b;
}

// Loads in the two steps a document needs, columns first and then indexes, and returns the message
// of the first step that fails, or an empty string when both succeed. A test therefore sees the
// error but not which step raised it.
std::string load_error(const OpColumnLayout& layout, std::size_t actors = 1) {
  auto os = OpSet::from_doc(entries(layout), layout.bytes,
                            std::vector<ActorId>(actors, ActorId(std::vector<std::uint8_t>{1})),
                            TextEncoding::UnicodeCodePoint);
  if (!os) return os.error().message();
  // build_indexes returns an error or nothing, so a value here means failure, the reverse of
  // from_doc's result.
  if (auto err = os->build_indexes()) return err->message();
  return "";
}

TEST(OpColumns, AllMapPutsOmitColumnsAndLoadBack) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  d.put(ObjId::root(), "a", S::int_(1));
  d.put(ObjId::root(), "b", S("x"));
  const auto layout = doc_op_column_layout(d.os.cols());
  // Object, element key, successor, expand and mark name columns are missing here: these two root
  // map puts hold nothing in them.
  EXPECT_EQ(specs(layout), (std::vector<std::uint32_t>{spec::kKeyStr, spec::kIdActor, spec::kIdCtr,
                                                       spec::kInsert, spec::kAction, spec::kValueMeta,
                                                       spec::kValue, spec::kSuccCount}));
  EXPECT_EQ(load_error(layout), "");
  auto os = OpSet::from_doc(entries(layout), layout.bytes, d.os.actors(), TextEncoding::UnicodeCodePoint);
  ASSERT_TRUE(os);
  // Columns left out of the layout come back with one entry per row, so they can be read at the
  // same positions as the stored ones.
  EXPECT_EQ(os->cols().expand.len(), 2u);
  EXPECT_FALSE(os->cols().expand.get(1).value().value());
  EXPECT_EQ(os->cols().mark_name.get(1).value(), std::nullopt);
  EXPECT_EQ(os->cols().obj_actor.len(), 2u);
  // Without rows there are no columns at all, and an empty column list loads as an empty op set.
  EXPECT_TRUE(doc_op_column_layout(OpSet().cols()).columns.empty());
  auto empty = OpSet::from_doc({}, {}, {}, TextEncoding::UnicodeCodePoint);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
}

TEST(OpColumns, RoundTripOfAnEditedDocument) {
  // A fixed seed repeats the same edits on every run.
  std::mt19937 rng(3);
  Driver d(TextEncoding::Utf16CodeUnit);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x50}));
  const ObjId text{d.put(ObjId::root(), "text", {}, ObjType::Text)};
  const ObjId list{d.put(ObjId::root(), "list", {}, ObjType::List)};
  d.put(ObjId::root(), "n", S::counter(3));
  for (int i = 0; i < 120; ++i) {
    // Adds an actor at i = 0, 17, ..., 119, eight in all. The byte wraps below zero, so i = 68
    // gives 0xFC; the values are distinct and none equals the first actor's 0x50.
    if (i % 17 == 0) d.add_actor(ActorId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x40 - i)}));
    const auto tl = d.os.length(text), ll = d.os.length(list);
    switch (rng() % 6) {
      // Odd steps insert a character of two UTF-16 code units, so that text length and number of
      // characters differ.
      case 0: d.insert_at(text, rng() % (tl + 1), S(i % 2 ? "\xF0\x9F\x98\x80" : "a"), true); break;
      // The length checks here and in the list overwrite matter: an empty sequence has nothing to
      // delete, and rng() % 0 is undefined.
      case 1: if (tl) d.delete_at(text, 0, true); break;
      case 2: d.insert_at(list, rng() % (ll + 1), S::int_(i), false); break;
      case 3: if (ll) d.set_at(list, rng() % ll, S::f64(i / 3.0)); break;
      case 4: d.increment(ObjId::root(), "n", i); break;
      default: d.put(ObjId::root(), "k" + std::to_string(rng() % 5), S::bytes({1, 2}), std::nullopt, rng() % 2); break;
    }
  }
  const auto layout = doc_op_column_layout(d.os.cols());
  // Uses the driver's own text encoding, because lengths and the text index depend on it.
  auto os = OpSet::from_doc(entries(layout), layout.bytes, d.os.actors(), TextEncoding::Utf16CodeUnit);
  ASSERT_TRUE(os) << os.error().message();
  ASSERT_FALSE(os->build_indexes());
  // Saving what was loaded must give the same bytes, so loading neither loses nor reorders
  // anything that is stored.
  EXPECT_EQ(doc_op_column_layout(os->cols()).bytes, layout.bytes);
  EXPECT_EQ(specs(doc_op_column_layout(os->cols())), specs(layout));
  // The indexes are not among the saved columns. In a they were kept up to date edit by edit, in b
  // they were built at once from the loaded columns, and both ways must agree.
  const auto& a = d.os.cols().index;
  const auto& b = os->cols().index;
  EXPECT_EQ(a.text.to_bytes(), b.text.to_bytes());
  EXPECT_EQ(a.top.to_bytes(), b.top.to_bytes());
  EXPECT_EQ(a.visible.to_bytes(), b.visible.to_bytes());
  EXPECT_EQ(a.inc.to_bytes(), b.inc.to_bytes());
  EXPECT_EQ(d.os.obj_info().size(), os->obj_info().size());
  EXPECT_EQ(os->text(text), d.os.text(text));
  EXPECT_EQ(os->length(list), d.os.length(list));
  EXPECT_EQ(os->seek_ops_by_map_key(ObjId::root(), "n").ops.back().value.as_int(),
            d.os.seek_ops_by_map_key(ObjId::root(), "n").ops.back().value.as_int());
}

// Value bytes load in slabs cut between values as edits cut them, so that the first edits after a
// load splice slabs of the usual size: no character spans two slabs, and edits read back right.
TEST(OpColumns, LoadedValueBytesAreCutBetweenValues) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x50}));
  const ObjId text{d.put(ObjId::root(), "text", {}, ObjType::Text)};
  // Characters of 1, 2, 3 and 4 bytes in turn: every four take 10 bytes, so the 6000 take 15000.
  const char* chars[] = {"a", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80"};
  std::string model;
  for (int i = 0; i < 6000; ++i) {
    d.insert_at(text, static_cast<std::uint64_t>(i), S(chars[i % 4]), true);
    model += chars[i % 4];
  }
  const auto layout = doc_op_column_layout(d.os.cols());
  auto os = OpSet::from_doc(entries(layout), layout.bytes, d.os.actors(), TextEncoding::UnicodeCodePoint);
  ASSERT_TRUE(os) << os.error().message();
  ASSERT_FALSE(os->build_indexes());
  std::size_t slabs = 0;
  auto it = os->cols().value.slabs().iter();
  while (const strata::Slab* slab = it.next()) {
    ++slabs;
    // A slab may pass the usual size only to finish its last character, which adds at most 3
    // bytes.
    EXPECT_LT(slab->len(), strata::RawCursor::kSlabBytes + 4);
  }
  // Makes sure that the text really spans several slabs; with a single one the cuts would go
  // untested.
  EXPECT_GT(slabs, 3u);
  EXPECT_EQ(os->text(text), model);
  EXPECT_EQ(doc_op_column_layout(os->cols()).bytes, layout.bytes);
  // The driver goes on with the loaded op set, so the inserts below splice slabs made by loading.
  d.os = std::move(*os);
  // From the back to the front, so that no insert moves the place of a later one.
  for (std::uint64_t at : {5000u, 2500u, 0u}) d.insert_at(text, at, S("\xC3\xA9"), true);
  // The model counts bytes: character 5000 starts at 5000 / 4 * 10 = 12500, and character 2500 at
  // 6250.
  model.insert(12500, "\xC3\xA9");
  model.insert(6250, "\xC3\xA9");
  model.insert(0, "\xC3\xA9");
  EXPECT_EQ(d.os.text(text), model);
}

TEST(OpColumns, AbsentColumnsBecomeNullsOfTheRightLength) {
  auto b = two_puts();
  // Successor counts summing to 3 without successor columns.
  b.set<U64Column>(spec::kSuccCount, std::vector<U>{1, 2});
  // The missing successor columns are filled to the sum of the counts, 1 + 2 = 3, while mark_name
  // gets one null for each of the 2 rows. This step accepts the nulls; the full load below does
  // not.
  auto cols = op_columns_from_document(entries(b.layout), b.layout.bytes, 1);
  ASSERT_TRUE(cols) << cols.error().message();
  EXPECT_EQ(cols->succ_actor.len(), 3u);
  EXPECT_EQ(cols->succ_ctr.len(), 3u);
  EXPECT_EQ(cols->mark_name.len(), 2u);
  // The rows then name successors without ids: an error, not a stop.
  EXPECT_EQ(load_error(b.layout), "invalid OpId: missing actor or counter");
}

TEST(OpColumns, LoadRejections) {
  struct Case {
    const char* name;
    std::function<void(DocBuilder&)> edit;
    std::string error;
    // Most cases keep the single actor that the rows refer to; the first passes 0, which puts
    // index 0 out of range.
    std::size_t actors = 1;
  };
  // Each edit breaks one rule of a document that otherwise loads. In a value meta the low four
  // bits are the type and the rest the length: 0x12 is type 2 with length 1, and (1 << 36) | 6 has
  // length 2^36 / 16 = 2^32.
  const std::vector<Case> cases = {
      {"actor index equal to the actor count", [](DocBuilder&) {}, "actor index out of range 0/0", 0},
      {"short counter column",
       [](DocBuilder& b) { b.set<DeltaColumn>(spec::kIdCtr, std::vector<I>{1}); },
       "invalid value for column of 2 items: column 35 holds 1"},
      {"value bytes beyond the value lengths",
       [](DocBuilder& b) { b.raw(spec::kValue, {1, 2, 3}); },
       "invalid value for column of 2 items: column 87 holds 3"},
      {"a value of 2^32 bytes",
       // A literal run of two words: (1 << 36) | 6 and 0x14; encoders refuse to write it.
       [](DocBuilder& b) { b.raw(spec::kValueMeta, {0x7E, 0x86, 0x80, 0x80, 0x80, 0x80, 0x02, 0x14}); },
       "invalid value for ValueMeta: length 4294967296 is 2^32 bytes or more"},
      {"true with a length",
       [](DocBuilder& b) { b.raw(spec::kValueMeta, {0x7E, 0x12, 0x14}); },
       "invalid value for ValueMeta: type 2 holds no bytes but has length 1"},
      {"a negative id counter",
       [](DocBuilder& b) { b.set<DeltaColumn>(spec::kIdCtr, std::vector<I>{1, -5}); },
       "invalid value for non-negative counter: negative counter in column 35"},
      {"a key string and an element",
       [](DocBuilder& b) { b.add<DeltaColumn>(spec::kKeyCtr, std::vector<I>{0, 0}); },
       "invalid key"},
      {"an id counter beyond 32 bits",
       [](DocBuilder& b) { b.set<DeltaColumn>(spec::kIdCtr, std::vector<I>{1, std::int64_t{1} << 32}); },
       "counter out of range 4294967296"},
      {"an increment of a string",
       [](DocBuilder& b) { b.set<ActionColumn>(spec::kAction, std::vector<strata::Action>{strata::Action::Set, strata::Action::Increment});
                           // Both metas keep length 1, so the two value bytes still fit and the
                           // load gets as far as the type of the increment.
                           b.set<MetaColumn>(spec::kValueMeta, std::vector<M>{strata::ValueMeta{0x14}, strata::ValueMeta{0x16}}); },
       "non numeric argument for inc op"},
      {"map keys out of order",
       [](DocBuilder& b) { b.set<StrColumn>(spec::kKeyStr, std::vector<Str>{"b", "a"}); },
       "ops out of order"},
      {"an element key in the root map",
       [](DocBuilder& b) {
         // The key strings must become null first, or the rows would fail as having both a string
         // and an element.
         b.set<StrColumn>(spec::kKeyStr, std::vector<Str>{std::nullopt, std::nullopt});
         // Counter 0 without an actor is the head of a sequence, a valid key in itself but out of
         // place in a map.
         b.set<DeltaColumn>(spec::kKeyCtr, std::vector<I>{0, 0});
         b.set<BoolColumn>(spec::kInsert, std::vector<bool>{true, true});
       },
       "ops out of order"},
      {"a range past the data",
       [](DocBuilder& b) { b.layout.columns.back().second.second += 100; },
       "malformed leb encoding"},
  };
  for (const auto& c : cases) {
    // A fresh builder for every case, so that no edit carries over into the next.
    auto b = two_puts();
    c.edit(b);
    EXPECT_EQ(load_error(b.layout, c.actors), c.error) << c.name;
  }
  // The unedited document loads, so each error above comes from its edit or its actor count.
  EXPECT_EQ(load_error(two_puts().layout), "");
}

}  // namespace
}  // namespace plait
