// Resolving coding paths to objects under each schema strategy, and looking up dotted paths.
#include <gtest/gtest.h>

#include <memory>

#include "plait/coding/retrieve_object_id.h"
#include "plait/document.h"

namespace inkslate::plait {
namespace {

using Keys = std::vector<AnyCodingKey>;
using T = EncodingContainerType;
using S = SchemaStrategy;
using C = CodingKeyLookupError::Case;

AnyCodingKey ix(std::uint64_t i) { return AnyCodingKey::index(i); }

// GoogleTest builds a new fixture for each test, so each one starts with an empty document.
class PathResolution : public ::testing::Test {
 protected:
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  const ObjId& root = ObjId::ROOT();

  ObjId map(const ObjId& in, const std::string& key) {
    return *doc->putObject(in, key, ObjType::Map);
  }
  ObjId list(const ObjId& in, const std::string& key) {
    return *doc->putObject(in, key, ObjType::List);
  }
  // Returns the error's text for the caller to compare, or "resolved", which matches none of the
  // expected texts. The case is checked separately because errors compare equal by text alone.
  std::string fails(const Keys& path, T type, S strategy, C kind) {
    auto r = retrieveObjectId(*doc, path, type, strategy);
    if (r) return "resolved";
    EXPECT_EQ(r.error().kind(), kind) << r.error().errorDescription();
    return r.error().errorDescription();
  }
};

TEST_F(PathResolution, EmptyPathAndOverride) {
  for (S s : {S::createWhenNeeded, S::readonly}) {
    EXPECT_EQ(*retrieveObjectId(*doc, Keys{}, T::Key, s), root);
    // The root is a map, so an empty path suits only a request for a keyed container.
    for (T t : {T::Index, T::Value}) {
      EXPECT_EQ(fails({}, t, s, C::InvalidIndexLookup),
                "An empty path refers to ROOT and is always a map.");
    }
  }
  // The strategy is refused whatever the path or type: the empty path gets the same text as one
  // that would need new objects.
  for (T t : {T::Key, T::Index, T::Value}) {
    EXPECT_EQ(fails({}, t, S::override, C::UnexpectedLookupFailure),
              "Override strategy not yet implemented");
    EXPECT_EQ(fails({"a", ix(1)}, t, S::override, C::UnexpectedLookupFailure),
              "Override strategy not yet implemented");
  }
  EXPECT_TRUE(doc->keys(root).empty());
}

TEST_F(PathResolution, CreatesWhatThePathNeedsOnce) {
  // One map key as a value: the root, nothing read or made.
  EXPECT_EQ(*retrieveObjectId(*doc, Keys{"a"}, T::Value, S::createWhenNeeded), root);
  // Asking for a value yields the container that holds it, here the root; the last key itself
  // isn't created.
  EXPECT_TRUE(doc->keys(root).empty());

  const ObjId a = *retrieveObjectId(*doc, Keys{"a"}, T::Key, S::createWhenNeeded);
  EXPECT_EQ(*doc->get(root, "a"), Value::Object(a, ObjType::Map));
  // Resolving again returns the id made the first time, so earlier contents aren't replaced by a
  // new map.
  EXPECT_EQ(*retrieveObjectId(*doc, Keys{"a"}, T::Key, S::createWhenNeeded), a);

  // b then 0: a list under b, a map inserted into it.
  const ObjId b0 = *retrieveObjectId(*doc, Keys{"b", ix(0)}, T::Key, S::createWhenNeeded);
  const auto b = doc->get(root, "b");
  // Two layers are tested: the outer one says that the read succeeded, the inner one that
  // something is stored under the key.
  ASSERT_TRUE(b.has_value() && b->has_value());
  // The key that follows decides what is created: an index after "b" makes b a list. For the last
  // key the requested type decides, so T::Key puts a map at index 0.
  EXPECT_EQ((*b)->objType(), ObjType::List);
  EXPECT_EQ(*doc->get((*b)->objId(), std::uint64_t{0}), Value::Object(b0, ObjType::Map));

  // A deeper path through both, as a list at its end.
  const ObjId deep =
      *retrieveObjectId(*doc, Keys{"b", ix(0), "c", "d"}, T::Index, S::createWhenNeeded);
  // "c" becomes a map because the name "d" follows it, and "d" becomes a list because T::Index was
  // requested.
  EXPECT_EQ(*doc->objectType(deep), ObjType::List);
  EXPECT_EQ(*lookupPath(*doc, "b.[0].c.d"), deep);
}

TEST_F(PathResolution, ReadonlyCreatesNothing) {
  // The error names the path up to the first missing object, so it stops at [a] although "b" is
  // missing too.
  EXPECT_EQ(fails({"a", "b"}, T::Key, S::readonly, C::SchemaMissing),
            "Nothing in schema exists at [a] - look u returns nil");
  EXPECT_EQ(fails({"a"}, T::Key, S::readonly, C::SchemaMissing),
            "Nothing in schema exists at [a] - look u returns nil");
  map(root, "a");
  // Now that "a" exists, the reported prefix grows to [a, b].
  EXPECT_EQ(fails({"a", "b"}, T::Index, S::readonly, C::SchemaMissing),
            "Nothing in schema exists at [a, b] - look u returns nil");
  // As a value the missing last key is never read.
  EXPECT_TRUE(retrieveObjectId(*doc, Keys{"a", "b"}, T::Value, S::readonly).has_value());
  // The single key is the map this test made itself.
  EXPECT_EQ(doc->keys(root).size(), 1u);
}

TEST_F(PathResolution, ScalarsAndTextsEndAPath) {
  ASSERT_TRUE(doc->put(root, "n", ScalarValue::Int(5)));
  ASSERT_TRUE(doc->putObject(root, "t", ObjType::Text));
  // Even with creation allowed, a scalar in the way isn't replaced by a map. The text splits the
  // path into the part reached and the keys left over.
  EXPECT_EQ(fails({"n", "b"}, T::Key, S::createWhenNeeded, C::PathExtendsThroughScalar),
            "Path at [n] is a single value, not a container - and the path has additional "
            "elements: [b].");
  EXPECT_EQ(fails({"t", ix(2), "c"}, T::Value, S::readonly, C::PathExtendsThroughText),
            "Path at [t] is a Text object, which is not a container - and the path has additional "
            "elements: [[2], c].");
}

// The wording depends on whether the last key is a name or an index, so most mismatches appear in
// both forms: a map is "a Map container" under a name and "an object container" under an index.
TEST_F(PathResolution, MismatchedSchemaTexts) {
  const ObjId l = list(root, "l");
  ASSERT_TRUE(doc->put(root, "n", ScalarValue::Int(5)));
  map(root, "m");
  ASSERT_TRUE(doc->putObject(root, "t", ObjType::Text));
  // The list holds one element of each sort: a scalar at 0, a map at 1, a list at 2 and a text at
  // 3. The rows below rely on these positions.
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::Int(1)));
  ASSERT_TRUE(doc->insertObject(l, 1, ObjType::Map));
  ASSERT_TRUE(doc->insertObject(l, 2, ObjType::List));
  ASSERT_TRUE(doc->insertObject(l, 3, ObjType::Text));
  struct Row {
    Keys path;
    T type;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{"n"},
       T::Key,
       "Path at [n] is an scalar value, which is not the List container that we expected."},
      {{"l", ix(0)},
       T::Index,
       "Path at [l, [0]] is an scalar value, which is not the List container that we expected."},
      {{"m"},
       T::Index,
       "Container at [m] is a Map container, not the List container that we expected."},
      {{"l", ix(1)},
       T::Index,
       "Path at [l, [1]] is an object container, not the List container that we expected."},
      {{"l"},
       T::Key,
       "Container at [l] is a List container, not the object container that we expected."},
      {{"l", ix(2)},
       T::Key,
       "Path at [l, [2]] is a list container, not the Object container that we expected."},
      {{"t"},
       T::Index,
       "Container at [t] is a Text object, which is not the Object container expected."},
      {{"l", ix(3)},
       T::Key,
       "Path at [l, [3]] is a Text object, which is not the List container that we expected."},
  };
  for (const auto& row : rows) {
    // Both strategies give the same error, since createWhenNeeded fills gaps but doesn't replace
    // an existing value of the wrong type.
    for (S s : {S::createWhenNeeded, S::readonly}) {
      EXPECT_EQ(fails(row.path, row.type, s, C::MismatchedSchema), row.text);
    }
  }
}

TEST_F(PathResolution, IndexesAgainstTheListLength) {
  const ObjId l = list(root, "l");
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::Int(1)));
  ASSERT_TRUE(doc->insert(l, 1, ScalarValue::Int(2)));
  // The list has two elements, so index 2 is the place to append. Readonly refuses 3 itself, with
  // a text of its own.
  EXPECT_EQ(fails({"l", ix(3)}, T::Key, S::readonly, C::IndexOutOfBounds),
            "Index value 3 is beyond the length: 2 and schema is read-only");
  // With creation allowed, the resolver's own check starts to refuse at length + 2, here 4.
  EXPECT_EQ(fails({"l", ix(4), "x"}, T::Key, S::createWhenNeeded, C::IndexOutOfBounds),
            "Index value 4 is too far beyond the length: 2 to append a new item.");
  // One past the end passes the test and the document refuses the insertion.
  EXPECT_EQ(fails({"l", ix(3)}, T::Key, S::createWhenNeeded, C::PlaitDocError)
                .rfind("An underlying Plait error: ", 0),
            0u);
  // At the end: a new map appended.
  const ObjId m = *retrieveObjectId(*doc, Keys{"l", ix(2)}, T::Key, S::createWhenNeeded);
  // Index 2 equalled the old length, so the map was appended and the length went from 2 to 3.
  EXPECT_EQ(doc->length(l), 3u);
  EXPECT_EQ(*doc->get(l, std::uint64_t{2}), Value::Object(m, ObjType::Map));
  // Indexes without a signed integer form are refused, never wrapped.
  EXPECT_EQ(
      fails({"l", ix(9223372036854775808ULL)}, T::Key, S::createWhenNeeded, C::IndexOutOfBounds),
      "Index value 9223372036854775808 is beyond the largest index of a list.");
}

// Resolution creates objects as it walks and doesn't undo them. By the time index 5 fails against
// the empty list, the map x and the list x.l exist, so a caller must expect partial results after
// an error.
TEST_F(PathResolution, PartFailuresKeepWhatWasCreated) {
  EXPECT_EQ(fails({"x", "l", ix(5), "q"}, T::Key, S::createWhenNeeded, C::IndexOutOfBounds),
            "Index value 5 is too far beyond the length: 0 to append a new item.");
  const auto x = lookupPath(*doc, "x");
  ASSERT_TRUE(x.has_value() && x->has_value());
  const auto l = lookupPath(*doc, "x.l");
  ASSERT_TRUE(l.has_value() && l->has_value());
  EXPECT_EQ(*doc->objectType(**l), ObjType::List);
}

// A lookup has three outcomes: an id, nullopt when the last key leads to no object, and an error
// when the path can't be followed.
TEST_F(PathResolution, LookupPath) {
  const ObjId notes = list(root, "notes");
  const ObjId first = *doc->insertObject(notes, 0, ObjType::Map);
  ASSERT_TRUE(doc->put(first, "title", ScalarValue::String("t")));
  EXPECT_EQ(*lookupPath(*doc, ""), root);
  EXPECT_EQ(*lookupPath(*doc, "notes"), notes);
  EXPECT_EQ(*lookupPath(*doc, ".notes.[0]"), first);
  EXPECT_EQ(*lookupPath(*doc, "notes.[0].title"), std::nullopt);    // a scalar
  EXPECT_EQ(*lookupPath(*doc, "notes.[0].missing"), std::nullopt);  // nothing
  EXPECT_EQ(*lookupPath(*doc, "notes.[1]"), std::nullopt);          // at the end
  // The list has one element. Index 1, just past it, counts as absent, while index 2 is an error.
  auto beyond = lookupPath(*doc, "notes.[2]");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().description(), "Attempted to look up index 2 from a list of size 1.");
  // A missing key is an error here because more keys follow it; the same gap at the end of a path
  // gives nullopt.
  auto middle = lookupPath(*doc, "gone.x");
  ASSERT_FALSE(middle);
  EXPECT_EQ(middle.error().description(),
            "Nothing in schema exists at [gone] - look u returns nil");
  auto bad = lookupPath(*doc, "notes.1abc.x");
  ASSERT_FALSE(bad);
  // A path that can't be parsed arrives as a PathParseError inside the general error, and its
  // description is the bad piece alone.
  ASSERT_NE(bad.error().get<PathParseError>(), nullptr);
  EXPECT_EQ(bad.error().description(), "1abc");
  // Only "notes" is left under the root: none of the lookups, failed ones included, created
  // anything there.
  EXPECT_EQ(doc->keys(root).size(), 1u);
}

}  // namespace
}  // namespace inkslate::plait
