// Whether a local edit changes anything, given the ops that now hold its key.
#include "plait/engine/op_set2/op_to_apply.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plait {
namespace {

using namespace plait::op_set2;
using S = plait::ScalarValue;

// Sets only what these cases need; the other fields keep their defaults. The counter is the op's
// id, so a test can tell which op was left.
Op row(std::uint32_t ctr, Action action, op_set2::ScalarValue value) {
  Op op;
  op.id = OpId{ctr, 0};
  op.action = action;
  op.value = std::move(value);
  return op;
}

// The ops come in order with the winner last. An empty result means nothing needs writing, and the
// call may also shorten the list, whose remaining ops are the ones the edit supersedes.
TEST(OpToApply, DropsNoOpsAndTurnsAWinningPutIntoADeleteOfTheRest) {
  const Op a = row(1, Action::Set, op_set2::ScalarValue::str("a"));
  const Op b = row(2, Action::Set, op_set2::ScalarValue::str("b"));
  const Op made = row(3, Action::MakeMap, op_set2::ScalarValue());
  const Op count = row(4, Action::Set, op_set2::ScalarValue::counter(3));
  const Op nan = row(5, Action::Set, op_set2::ScalarValue::f64(std::nan("")));
  const types::OpType put_a = types::Put{S("a")};
  struct Case {
    const char* name;
    std::vector<Op> ops;
    types::OpType op;
    std::optional<types::OpType> want;
    std::size_t ops_left;
  };
  // Putting "a" over {b, a} finds a already winning: a is taken off the list and the put becomes a
  // delete that supersedes only b, leaving 1. Over {a, b} the winner is b, so the put stands and
  // both remain.
  const Case cases[] = {
      {"the value already wins alone", {a}, put_a, std::nullopt, 1},
      {"the value wins a conflict", {b, a}, types::OpType(put_a), types::Delete{}, 1},
      {"the value loses a conflict", {a, b}, put_a, put_a, 2},
      {"a new value", {b}, put_a, put_a, 1},
      {"a new key", {}, put_a, put_a, 0},
      {"null over an object", {made}, types::Put{S()}, types::Put{S()}, 1},
      {"a counter at its current value", {count}, types::Put{S::counter(Counter{1, 3})}, std::nullopt, 1},
      {"delete of nothing", {}, types::Delete{}, std::nullopt, 0},
      {"delete of a value", {a}, types::Delete{}, types::Delete{}, 1},
      {"increment", {count}, types::Increment{2}, types::Increment{2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call changes the list it is given, so it works on a copy.
    std::vector<Op> ops = c.ops;
    EXPECT_EQ(op_to_apply(ops, c.op), c.want);
    EXPECT_EQ(ops.size(), c.ops_left);
  }
  // NaN equals nothing, itself included: the put stands.
  std::vector<Op> nans{nan};
  // Comparing with an expected put would fail even when right, because NaN differs from itself, so
  // kind and value are tested separately.
  const auto put_nan = op_to_apply(nans, types::Put{S::f64(std::nan(""))});
  ASSERT_TRUE(put_nan && std::holds_alternative<types::Put>(*put_nan));
  EXPECT_TRUE(std::isnan(std::get<types::Put>(*put_nan).value.as_f64()));
  // Over a conflict the winner leaves ops: the delete supersedes only the losers.
  std::vector<Op> ops{b, a};
  op_to_apply(ops, put_a);
  EXPECT_EQ(ops.back().id, b.id);
}

}  // namespace
}  // namespace plait
