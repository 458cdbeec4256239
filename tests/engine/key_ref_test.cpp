/*
 * Checks how a key is built from the three raw key columns and how keys compare. A key is either a
 * map key string or an element id, and from_raw accepts only the combinations that name exactly
 * one of them.
 */
#include "plait/engine/op_set2/key_ref.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_set.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using Str = std::optional<std::string_view>;
using A = std::optional<std::uint32_t>;
using C = std::optional<std::int64_t>;

TEST(KeyRef, FromRawColumnValues) {
  OpSet os;
  os.add_actor(ActorId(std::vector<std::uint8_t>{0}));
  os.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  os.add_actor(ActorId(std::vector<std::uint8_t>{2}));
  os.add_actor(ActorId(std::vector<std::uint8_t>{0xAB, 0xCD}));
  struct Case {
    Str str;
    A actor;
    C counter;
    std::optional<std::string> text;  // none: rejected
  };
  // Counter 0 without an actor is the head; an element needs an actor and a counter above 0. So
  // actor 3 with 0, or 5 without an actor, is rejected.
  const std::vector<Case> cases = {
      {{}, {}, 0, "_head"},          {{}, 3, 7, "7@abcd"},      {"key", {}, {}, "key"},
      {{}, 3, 0, std::nullopt},      {{}, {}, 5, std::nullopt}, {{}, 3, {}, std::nullopt},
      {{}, {}, {}, std::nullopt},    {"key", 3, 7, std::nullopt}, {{}, 3, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto key = KeyRef::from_raw(c.str, c.actor, c.counter);
    ASSERT_EQ(key.has_value(), c.text.has_value()) << c.text.value_or("rejected");
    if (key) {
      EXPECT_EQ(os.key_to_string(*key), *c.text);
    }
  }
}

TEST(KeyRef, PartialOrder) {
  // Element ids compare by counter, then by actor index: (2, 9) stands before (3, 1).
  const KeyRef s31(ElemId{OpId{3, 1}}), s32(ElemId{OpId{3, 2}}), s29(ElemId{OpId{2, 9}});
  EXPECT_LT(s31, s32);
  EXPECT_GT(s31, s29);
  EXPECT_LT(KeyRef("a"), KeyRef("ab"));
  EXPECT_LT(KeyRef("ab"), KeyRef("b"));
  // A map key and an element id have no order between them, so neither < nor > holds.
  EXPECT_EQ(KeyRef("a") <=> s31, std::partial_ordering::unordered);
}

}  // namespace
}  // namespace plait
