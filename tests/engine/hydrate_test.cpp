// Hydrating documents whose ops came from outside.
#include "plait/engine/hydrate/hydrate.h"

#include <gtest/gtest.h>

#include <vector>

#include "plait/engine/plait.h"
#include "tests/engine/change_fixtures.h"

namespace plait::hydrate {
namespace {

// A received change may carry a mark (or any non-value action) under a map key; nothing in
// the bytes forbids it, so hydrating must read it as its scalar rather than stop.
TEST(Hydrate, MapKeyHeldByAMarkReadsAsItsScalar) {
  storage::AuthoredOp mark;
  mark.key = std::string("k");
  mark.action = static_cast<std::uint64_t>(op_set2::Action::Mark);
  mark.val = ScalarValue::int_(5);
  mark.mark_name = "bold";
  storage::ChangeMeta meta{test::actor_n(1), 1, 1, 0, std::nullopt, {}, {}};
  const std::vector<storage::AuthoredOp> ops{mark};
  auto c = change::Change::from_verified(*storage::encode_change_chunk(meta, ops));

  Plait doc;
  auto quiet = patches::PatchLog::inactive();
  ASSERT_TRUE(doc.apply_changes_log_patches({std::move(c)}, quiet));
  const Value v = doc.hydrate();
  const MapValue* k = v.as_map()->get("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(*k->value, Value(ScalarValue::int_(5)));
}

}  // namespace
}  // namespace plait::hydrate
