#include "plait/engine/op_set2/change/change_writer.h"

#include <limits>

#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/storage/stored_lists.h"
#include "strata/check.h"

namespace plait::op_set2 {

strata::expected<storage::Change, std::string> write_change(
    const ChangeFields& f, const storage::ChangeOpsColumns& cols, std::span<const std::uint8_t> column_bytes,
    std::optional<std::size_t> own_ops) {
  STRATA_CHECK(f.start_op != 0, "a change's start op is not 0");
  std::vector<std::uint8_t> body;
  body.reserve(column_bytes.size() + 64 + 32 * f.deps.size());
  storage::write_change_hashes(body, f.deps);
  storage::write_actor_id(body, f.actor);
  write_uleb128(body, f.seq);
  write_uleb128(body, f.start_op);
  write_sleb128(body, f.timestamp);
  const std::string_view message = f.message ? std::string_view(*f.message) : std::string_view();
  write_uleb128(body, message.size());
  body.insert(body.end(), message.begin(), message.end());
  write_uleb128(body, f.others.size());
  for (const auto& a : f.others) storage::write_actor_id(body, a);
  storage::RawColumns(cols.specs()).write(body);
  body.insert(body.end(), column_bytes.begin(), column_bytes.end());
  body.insert(body.end(), f.extra_bytes.begin(), f.extra_bytes.end());

  // The frame is hashed once, here; the body is parsed with it rather than read back whole.
  const storage::Header header = storage::Header::of(storage::ChunkType::Change, body);
  std::vector<std::uint8_t> chunk;
  chunk.reserve(header.header_size + body.size());
  storage::write_chunk_header(header, chunk);
  chunk.insert(chunk.end(), body.begin(), body.end());
  auto parsed = storage::Change::parse(parse::Input(chunk).skip(header.header_size), header);
  if (!parsed)
    return strata::unexpected(parsed.error().is_incomplete() ? std::string("not enough data")
                                                             : parsed.error().err().to_string());
  if (own_ops) return std::move(parsed->value).into_owned().with_own_ops(*own_ops);
  // Rebuilt from rows the op set holds: already within what their input could claim.
  std::uint64_t counter = 0;
  auto verified = std::move(parsed->value).into_owned().verify_ops(counter, std::numeric_limits<std::uint64_t>::max());
  if (!verified) return strata::unexpected(verified.error().to_string());
  return std::move(*verified);
}

storage::StoredOp to_stored_op(const OpFields& op, const ActorMapper& mapper) {
  storage::StoredOp s;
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
