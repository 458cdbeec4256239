// Patches of a document nested thousands of levels deep: every path through the interface is
// the object's own path, whichever operation answers the patches.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plait/document.h"

namespace inkslate::plait {
namespace {

const ObjId& ROOT = ObjId::ROOT();

TEST(DeepPatches, EveryPatchCarriesItsObjectsPath) {
  constexpr std::size_t kDepth = 3000;
  auto doc = std::make_shared<Document>();
  std::vector<ObjId> objs;
  ObjId cur = ROOT;
  bool inList = false;
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Lists and maps in turn, each the only item of the one above.
    const ObjType type = i % 2 ? ObjType::Map : ObjType::List;
    auto made = inList ? doc->insertObject(cur, 0, type) : doc->putObject(cur, "a", type);
    ASSERT_TRUE(made);
    cur = *made;
    objs.push_back(cur);
    inList = type == ObjType::List;
  }
  const Heads heads = doc->heads();
  const auto bytes = doc->save();

  const auto check = [&](const std::vector<Patch>& patches) {
    ASSERT_EQ(patches.size(), kDepth);
    // The patch that makes object i sits in object i - 1, whose path has i - 1 steps.
    for (std::size_t i : {std::size_t{1}, std::size_t{2}, kDepth / 2, kDepth - 1}) {
      const auto want = doc->path(objs[i - 1]);
      ASSERT_TRUE(want);
      ASSERT_EQ(patches[i].path.size(), i);
      EXPECT_EQ(patches[i].path, *want) << i;
    }
    EXPECT_TRUE(patches[0].path.empty());
  };
  auto applied = std::make_shared<Document>();
  auto fromBytes = applied->applyEncodedChangesWithPatches(bytes);
  ASSERT_TRUE(fromBytes);
  check(*fromBytes);
  auto merged = std::make_shared<Document>();
  auto fromMerge = merged->mergeWithPatches(*doc);
  ASSERT_TRUE(fromMerge);
  check(*fromMerge);
  check(doc->difference(Heads{}, heads));
}

}  // namespace
}  // namespace inkslate::plait
