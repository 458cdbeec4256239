// Table objects: made like any object, their ids resolve, and their keys read and write as a
// map's do, locally, after a save and load, and when their changes reach another document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/autocommit.h"

namespace plait {
namespace {

std::string get_str(const AutoCommit& doc, const ExId& obj, const std::string& key) {
  auto v = doc.get(obj, key);
  if (!v || !*v) return "<none>";
  return (*v)->first.to_string();
}

TEST(Table, KeysOfATableReadAndWriteAsAMapsDo) {
  AutoCommit doc;
  auto table = doc.put_object(ExId(), "t", ObjType::Table);
  ASSERT_TRUE(table) << table.error().message();
  auto found = doc.import(table->to_string());
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->first, *table);
  EXPECT_EQ(found->second, ObjType::Table);

  ASSERT_TRUE(doc.put(*table, "a", ScalarValue::str("x")));
  ASSERT_TRUE(doc.put(*table, "b", ScalarValue::counter(1)));
  ASSERT_TRUE(doc.increment(*table, "b", 2));
  auto inner = doc.put_object(*table, "m", ObjType::Map);
  ASSERT_TRUE(inner) << inner.error().message();
  ASSERT_TRUE(doc.put(*inner, "deep", ScalarValue::int_(5)));
  ASSERT_TRUE(doc.put(*table, "gone", ScalarValue::int_(1)));
  ASSERT_TRUE(doc.delete_(*table, "gone"));
  EXPECT_EQ(get_str(doc, *table, "a"), "\"x\"");
  EXPECT_EQ(doc.length(*table), 3u);
  // A table has keys, not indexes.
  EXPECT_FALSE(doc.put(*table, std::size_t{0}, ScalarValue::int_(1)));
  EXPECT_FALSE(doc.insert(*table, 0, ScalarValue::int_(1)));

  const hydrate::Value before = doc.hydrate();
  auto loaded = AutoCommit::load(doc.save());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->hydrate(), before);
  EXPECT_EQ(get_str(*loaded, *table, "b"), get_str(doc, *table, "b"));
  ASSERT_TRUE(loaded->put(*table, "c", ScalarValue::int_(3)));

  // The other document learns of the table and of the writes into it through its changes.
  AutoCommit other;
  ASSERT_TRUE(other.merge(doc));
  EXPECT_EQ(other.hydrate(), before);
  ASSERT_TRUE(other.merge(*loaded));
  EXPECT_EQ(get_str(other, *table, "c"), "3");
  auto again = other.import(table->to_string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second, ObjType::Table);
}

}  // namespace
}  // namespace plait
