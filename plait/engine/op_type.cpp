/*
 * Splits a local edit into the fields of one op row. into_action_value visits the variant with one
 * lambda per alternative, and a make goes through make_action to turn its object type into an
 * action.
 */
#include "plait/engine/op_type.h"

namespace plait::types {

namespace {

op_set2::Action make_action(ObjType t) {
  switch (t) {
    case ObjType::Map:
      return op_set2::Action::MakeMap;
    case ObjType::Table:
      return op_set2::Action::MakeTable;
    case ObjType::List:
      return op_set2::Action::MakeList;
    case ObjType::Text:
      return op_set2::Action::MakeText;
  }
  // The switch has no default, so control gets here only with a value outside the four listed
  // types, which is then made as a map.
  return op_set2::Action::MakeMap;
}

// Merges the call operators of several lambdas into one object, so that std::visit picks the
// lambda by the alternative's type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

OpPayload into_action_value(const OpType& op) {
  using op_set2::Action;
  using Scalar = op_set2::ScalarValue;
  // There is no catch-all lambda: an alternative added to OpType fails to compile here until it
  // has its own.
  return std::visit(
      Overload{
          [](const Make& m) { return OpPayload{make_action(m.type), Scalar(), std::nullopt, false}; },
          [](const Delete&) { return OpPayload{Action::Delete, Scalar(), std::nullopt, false}; },
          [](const Increment& i) {
            return OpPayload{Action::Increment, Scalar::int_(i.by), std::nullopt, false};
          },
          [](const Put& p) {
            return OpPayload{Action::Set, Scalar::from_public(p.value), std::nullopt, false};
          },
          [](const MarkBegin& m) {
            return OpPayload{Action::Mark, Scalar::from_public(m.data.value), m.data.name, m.expand};
          },
          [](const MarkEnd& m) { return OpPayload{Action::Mark, Scalar(), std::nullopt, m.expand}; },
      },
      op);
}

}  // namespace plait::types
