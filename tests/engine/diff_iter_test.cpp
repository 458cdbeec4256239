#include "plait/engine/iter/diff_iter.h"

#include <gtest/gtest.h>

#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using S = plait::ScalarValue;

// One line per item: the object's counter and the map key or list index.
std::vector<std::string> walk(const op_set2::OpSet& os) {
  std::vector<std::string> out;
  iter::DiffIter it(os, ObjId::root(), iter::ViewClocks::current(std::nullopt));
  while (auto item = it.next()) {
    std::string where = std::to_string(item->obj.id.counter) + ":";
    if (const auto* k = std::get_if<iter::KeyDiff>(&item->item)) where += k->key;
    if (const auto* l = std::get_if<iter::ListDiffItem>(&item->item)) where += std::to_string(l->index);
    out.push_back(where);
  }
  return out;
}

TEST(DiffIter, WalksObjectAfterObjectAndCopesWithChildrenOlderThanTheirContainer) {
  test::Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  const ObjId l1{d.put(ObjId::root(), "l1", {}, ObjType::List)};  // 1
  const ObjId l2{d.put(ObjId::root(), "l2", {}, ObjType::List)};  // 2
  d.insert_at(l1, 0, S::int_(1), false);
  d.insert_at(l2, 0, S::int_(2), false);
  d.insert_at(l2, 1, S::int_(3), false);
  d.counter = 20;
  const ObjId outer{d.put(ObjId::root(), "outer", {}, ObjType::Map)};  // 21
  d.counter = 10;  // a hostile history: the inner map is older than the map holding it
  const ObjId inner{d.put(outer, "inner", {}, ObjType::Map)};  // 11
  d.put(inner, "k", S::int_(4));
  EXPECT_EQ(walk(d.os), (std::vector<std::string>{"0:l1", "0:l2", "0:outer", "1:0", "2:0", "2:1",
                                                  "21:inner", "11:k"}));
}

}  // namespace
}  // namespace plait
