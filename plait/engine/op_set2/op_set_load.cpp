// Building an op set from a stored document: the columns, then one walk over the rows that
// builds the index columns and the object index.
#include "plait/engine/op_set2/index_builder.h"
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
  os.actors_ = std::move(actors);
  os.cols_ = std::move(*cols);
  return os;
}

std::optional<LoadIndexError> OpSet::build_indexes() {
  IndexBuilder builder = index_builder();
  OpIter it(cols_, 0, len());
  std::optional<ObjId> last_obj;
  std::optional<std::string> last_key;
  std::optional<ElemId> last_elem;
  bool first = true;
  for (;;) {
    auto next = it.try_next();
    if (!next) return LoadIndexError{LoadIndexError::Kind::ReadOp, next.error().message()};
    if (!*next) break;
    const Op& op = **next;
    // A row starts a new key group on another object, another map key, or a new element.
    bool new_group;
    if (op.key.is_map()) {
      new_group = !last_key || *last_key != op.key.key_str();
      last_key = std::string(op.key.key_str());
      last_elem.reset();
    } else {
      const ElemId elem = op.elem();
      new_group = !last_elem || !(*last_elem == elem);
      last_elem = elem;
      last_key.reset();
    }
    if (!last_obj || !(*last_obj == op.obj)) new_group = true;
    last_obj = op.obj;
    if (new_group && !first) builder.close_group();
    first = false;
    if (auto err = builder.process_op(op))
      return LoadIndexError{LoadIndexError::Kind::InvalidOp, err->message()};
    for (const auto& s : op.succ) builder.process_succ(s.id);
  }
  if (it.pos() != len())
    return LoadIndexError{LoadIndexError::Kind::ReadOp, "missing value: id_actor"};
  set_indexes(std::move(builder));
  return std::nullopt;
}

}  // namespace plait::op_set2
