// Documents nested far deeper than any stack: every walk (hydrate, current state, diffs,
// logged loads) runs without recursion, and paths share their common steps.
#include <gtest/gtest.h>

#include <vector>

#include "plait/engine/plait.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"

namespace plait {
namespace {

// One change nesting `depth` objects, lists and maps in turn, each the only item of the last.
change::Change nested_change(std::size_t depth) {
  const ActorId actor = test::actor_n(3);
  std::vector<storage::AuthoredOp> ops;
  for (std::size_t i = 0; i < depth; ++i) {
    storage::AuthoredOp op;
    const bool in_list = i % 2 == 1;  // the container made by op i-1 is a list
    if (i > 0) op.obj = storage::AuthoredId{i, actor};
    if (in_list) {
      op.key = storage::ListHead{};
      op.insert = true;
    } else {
      op.key = "a";
    }
    op.action = static_cast<std::uint64_t>(i % 2 == 0 ? op_set2::Action::MakeList : op_set2::Action::MakeMap);
    ops.push_back(std::move(op));
  }
  storage::ChangeMeta meta{actor, 1, 1, 0, std::nullopt, {}, {}};
  return change::Change::from_verified(*storage::encode_change_chunk(meta, ops));
}

Plait nested_doc(std::size_t depth) {
  Plait doc;
  auto quiet = patches::PatchLog::inactive();
  EXPECT_TRUE(doc.apply_changes_log_patches({nested_change(depth)}, quiet));
  return doc;
}

// Levels below the root of a hydrated value, counted going down its single items.
std::size_t depth_of(const hydrate::Value& v) {
  std::size_t n = 0;
  for (const hydrate::Value* cur = &v;;) {
    const hydrate::Value* next = nullptr;
    if (const auto* m = cur->as_map(); m && !m->entries().empty()) next = &*m->entries().begin()->second.value;
    if (const auto* l = cur->as_list(); l && !l->is_empty()) next = &*l->get(0)->value;
    if (!next) return n;
    cur = next;
    ++n;
  }
}

TEST(DeepNesting, PatchesOfANestedDocumentRebuildItsHydratedValue) {
  const Plait doc = nested_doc(40);
  hydrate::Value v = hydrate::Value::map();
  for (const auto& p : doc.current_state()) ASSERT_FALSE(test::apply_patch(v, p, TextEncoding::UnicodeCodePoint));
  EXPECT_EQ(v, doc.hydrate());
  EXPECT_EQ(depth_of(v), 40u);
}

TEST(DeepNesting, AHundredThousandLevelsHydrateDiffAndLoad) {
  constexpr std::size_t kDepth = 100'000;
  const Plait doc = nested_doc(kDepth);
  EXPECT_EQ(depth_of(doc.hydrate()), kDepth);

  // One patch per level; the deepest has a step per level above it.
  const auto check = [&](const std::vector<patches::Patch>& ps) {
    ASSERT_EQ(ps.size(), kDepth);
    EXPECT_EQ(ps.back().path.size(), kDepth - 1);
  };
  check(doc.current_state());
  check(doc.diff({}, doc.get_heads()));

  const auto saved = doc.save();
  auto log = patches::PatchLog::active();
  auto loaded = Plait::load_with(saved, OnPartialLoad::Error, VerificationMode::Check, &log);
  ASSERT_TRUE(loaded) << loaded.error().message();
  check(loaded->make_patches(log));
  EXPECT_EQ(depth_of(loaded->hydrate()), kDepth);
}

}  // namespace
}  // namespace plait
