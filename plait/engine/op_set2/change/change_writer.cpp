/*
 * Builds a stored change from header fields and encoded columns, and rewrites an op from document
 * actor indices to change-local ones. The two meet in the callers: ops pass through to_stored_op,
 * are encoded as columns, and the columns go to write_change. to_stored_op asks the mapper about
 * the ids it meets, so the mapper must have numbered the actors by then.
 */
#include "plait/engine/op_set2/change/change_writer.h"

#include <limits>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/storage/stored_lists.h"
#include "strata/check.h"

namespace plait::op_set2 {

strata::expected<storage::Change, std::string> write_change(
    ChangeFields f, const storage::ChangeOpsColumns& cols, std::span<const std::uint8_t> column_bytes,
    std::optional<std::size_t> own_ops) {
  STRATA_CHECK(f.start_op != 0, "a change's start op is not 0");
  // The message must be UTF-8, as every reader of the chunk demands.
  if (f.message && utf8_fault(std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(f.message->data()), f.message->size())))
    return strata::unexpected(storage::ChangeParseError::invalid_utf8().to_string());
  auto written = storage::write_change_chunk(std::move(f), cols, column_bytes);
  if (own_ops) return std::move(written).with_own_ops(*own_ops);
  // Rebuilt from rows the op set holds: already within what their input could claim.
  std::uint64_t counter = 0;
  auto verified = std::move(written).verify_ops(counter, std::numeric_limits<std::uint64_t>::max());
  // The failure becomes plain text here, which ChangeCollector::write wraps in an invalid op
  // error.
  if (!verified) return strata::unexpected(verified.error().to_string());
  return std::move(*verified);
}

storage::StoredOp to_stored_op(const OpFields& op, const ActorMapper& mapper) {
  storage::StoredOp s;
  // The root names no actor, so the mapper is not asked about it; the head below is treated alike.
  s.obj = op.obj.is_root() ? ObjId::root() : ObjId{mapper.local(op.obj.id)};
  if (const auto* m = std::get_if<std::string>(&op.key)) {
    s.key = *m;
  } else {
    const ElemId e = std::get<ElemId>(op.key);
    s.key = e.is_head() ? ElemId::head() : ElemId{mapper.local(e.id)};
  }
  s.insert = op.insert;
  s.action = static_cast<std::uint64_t>(op.action);
  s.val = op.value.to_public();
  s.pred.reserve(op.pred.size());
  for (const auto& p : op.pred) s.pred.push_back(mapper.local(p));
  s.expand = op.expand;
  s.mark_name = op.mark_name;
  return s;
}

}  // namespace plait::op_set2
