// Building an op set from a stored document: the columns, then one walk over the rows that
// builds the index columns and the object index.
#include <unordered_set>

#include "plait/engine/op_set2/index_builder.h"
#include "plait/engine/op_set2/index_walk.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

strata::expected<OpSet, strata::PackError> OpSet::from_doc(std::span<const OpColumnEntry> dir,
                                                           strata::Bytes data,
                                                           std::vector<ActorId> actors,
                                                           TextEncoding enc) {
  auto cols = op_columns_from_document(dir, data, actors.size());
  if (!cols) return strata::unexpected(cols.error());
  OpSet os(enc);
  os.set_actors(std::move(actors));
  os.cols_ = std::move(*cols);
  return os;
}

namespace {

// The ids of the increment rows, found by the runs of the action column; rows whose id does
// not read are left to the walk, which fails on them.
std::unordered_set<OpId, OpIdHash> increment_ids(const Columns& cols) {
  std::unordered_set<OpId, OpIdHash> ids;
  auto actions = cols.action.iter();
  while (auto run = actions.next_run()) {
    if (!run->value || *run->value != Action::Increment) continue;
    const std::uint64_t end = actions.pos;
    for (std::uint64_t row = end - run->count; row < end; ++row) {
      const auto actor = cols.id_actor.get(row).value_or(std::nullopt);
      const auto ctr = cols.id_ctr.get(row).value_or(std::nullopt);
      if (actor && ctr && *ctr >= 0 && *ctr <= 0xFFFFFFFFll)
        ids.insert(OpId{static_cast<std::uint32_t>(*ctr), actor->value});
    }
  }
  return ids;
}

}  // namespace

std::optional<LoadIndexError> OpSet::build_indexes() { return build_indexes_visiting(*this, nullptr, false); }

std::optional<LoadIndexError> build_indexes_visiting(OpSet& os, const std::function<void(const Op&)>& visit,
                                                    bool counts_checked) {
  IndexBuilder builder = os.index_builder();
  builder.expect_increments(increment_ids(os.cols()));
  if (counts_checked) builder.reserve(os.len());
  OpIter it(os.cols(), 0, os.len());
  std::optional<ObjId> last_obj;
  std::optional<std::string> last_key;
  // A plain id and a flag rather than an optional: gcc cannot see the optional is set where
  // it is compared.
  ElemId last_elem{};
  bool have_elem = false;
  bool first = true;
  std::unordered_map<ObjId, ObjType, ObjIdHash> types{{ObjId::root(), ObjType::Map}};
  // The type of last_obj, when known (a flag rather than an optional, as above).
  ObjType obj_type = ObjType::Map;
  bool typed = false;
  auto out_of_order = [] {
    return LoadIndexError{LoadIndexError::Kind::OutOfOrder, "ops out of order"};
  };
  Op op;
  for (;;) {
    auto next = it.try_next_into(op);
    if (!next) return LoadIndexError{LoadIndexError::Kind::ReadOp, next.error().message()};
    if (!*next) break;
    // A deletion lives only as its predecessors' successor entries, never as a row: a row
    // would read as a value where replaying its change removes one.
    if (op.action == Action::Delete) return LoadIndexError{LoadIndexError::Kind::InvalidOp, "a deletion stored as an op"};
    // A row starts a new key group on another object, another map key, or a new element.
    // The searches rely on the row order, so stored rows out of it are rejected.
    const bool same_obj = last_obj && *last_obj == op.obj;
    if (last_obj && !same_obj && !os.id_order()(*last_obj, op.obj)) return out_of_order();
    bool new_group = !same_obj;
    if (op.key.is_map()) {
      if (same_obj && have_elem) return out_of_order();
      if (same_obj && last_key && op.key.key_str() < *last_key) return out_of_order();
      new_group = new_group || !last_key || *last_key != op.key.key_str();
      if (last_key) last_key->assign(op.key.key_str());
      else last_key.emplace(op.key.key_str());
      have_elem = false;
    } else {
      if (same_obj && last_key) return out_of_order();
      if (!op.insert && (!same_obj || !have_elem || !(last_elem == op.key.elem())))
        return out_of_order();
      const ElemId elem = op.elem();
      new_group = new_group || !have_elem || !(last_elem == elem);
      last_elem = elem;
      have_elem = true;
      last_key.reset();
    }
    // Keys must suit the object: map keys in maps, elements in lists and text. The object's
    // type is looked up once per object, its rows being together.
    const auto look_up_type = [&] {
      const auto t = types.find(op.obj);
      typed = t != types.end();
      if (typed) obj_type = t->second;
    };
    if (!same_obj) look_up_type();
    if (typed && is_sequence(obj_type) == op.key.is_map()) return out_of_order();
    if (op.action == Action::MakeMap) types[ObjId{op.id}] = ObjType::Map;
    if (op.action == Action::MakeList) types[ObjId{op.id}] = ObjType::List;
    if (op.action == Action::MakeText) types[ObjId{op.id}] = ObjType::Text;
    if (op.action == Action::MakeTable) types[ObjId{op.id}] = ObjType::Table;
    if (ObjId{op.id} == op.obj) look_up_type();
    last_obj = op.obj;
    if (new_group && !first) builder.close_group();
    first = false;
    if (auto err = builder.process_op(op))
      return LoadIndexError{LoadIndexError::Kind::InvalidOp, err->message()};
    for (const auto& s : op.succ) builder.process_succ(s.id);
    if (visit) visit(op);
  }
  if (it.pos() != os.len())
    return LoadIndexError{LoadIndexError::Kind::ReadOp, "missing value: id_actor"};
  os.set_indexes(std::move(builder));
  return std::nullopt;
}

}  // namespace plait::op_set2
