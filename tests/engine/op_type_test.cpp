// Splitting a local edit into the fields its op row stores.
#include "plait/engine/op_type.h"

#include <gtest/gtest.h>

namespace plait {
namespace {

using op_set2::Action;
using S = plait::ScalarValue;
using OS = op_set2::ScalarValue;

// An edit is split into action, value, mark name and expand flag. Making an object or deleting
// stores a null value, since the action alone says what happens.
TEST(OpType, IntoActionValueGivesTheStoredFields) {
  struct Case {
    types::OpType op;
    Action action;
    OS value;
    std::optional<std::string> mark_name;
    bool expand;
  };
  // The end of a mark has the same action as its beginning but stores neither name nor value; only
  // the expand flag is carried over.
  const Case cases[] = {
      {types::Make{ObjType::Map}, Action::MakeMap, OS(), std::nullopt, false},
      {types::Make{ObjType::Table}, Action::MakeTable, OS(), std::nullopt, false},
      {types::Make{ObjType::List}, Action::MakeList, OS(), std::nullopt, false},
      {types::Make{ObjType::Text}, Action::MakeText, OS(), std::nullopt, false},
      {types::Delete{}, Action::Delete, OS(), std::nullopt, false},
      {types::Increment{-3}, Action::Increment, OS::int_(-3), std::nullopt, false},
      {types::Put{S::int_(7)}, Action::Set, OS::int_(7), std::nullopt, false},
      {types::Put{S::counter(4)}, Action::Set, OS::counter(4), std::nullopt, false},
      {types::MarkBegin{true, MarkData{"bold", S::boolean(true)}}, Action::Mark, OS::boolean(true), "bold",
       true},
      {types::MarkEnd{true}, Action::Mark, OS(), std::nullopt, true},
      {types::MarkEnd{false}, Action::Mark, OS(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(op_set2::debug(c.action));
    const auto p = types::into_action_value(c.op);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.value, c.value);
    // The kind is compared on its own, so a counter 4 that came out as a plain integer 4 would
    // fail here whatever equality makes of the two.
    EXPECT_EQ(p.value.kind(), c.value.kind());
    EXPECT_EQ(p.mark_name, c.mark_name);
    EXPECT_EQ(p.expand, c.expand);
  }
}

TEST(OpType, PutValueOutlivesTheOpType) {
  // The stored value owns its bytes: the edit it came from may go first.
  types::OpPayload p;
  {
    types::OpType op = types::Put{S("a longer text than any small buffer holds")};
    p = types::into_action_value(op);
  }
  EXPECT_EQ(p.value.as_str(), "a longer text than any small buffer holds");
}

}  // namespace
}  // namespace plait
