#include "plait/engine/storage/change.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/storage/byte_cursor.h"
#include "plait/engine/storage/deflate.h"
#include "plait/engine/storage/row_budget.h"
#include "plait/engine/storage/stored_lists.h"
#include "strata/check.h"

namespace plait::storage {

namespace {

using Err = ChangeParseError;
template <class T>
using Result = parse::ParseResult<T, Err>;

const auto wrap_leb = [](leb128::Error e) { return Err::leb128(e); };

// A length-prefixed byte string.
Result<std::span<const std::uint8_t>> length_prefixed(parse::Input in) {
  auto len = leb128_u64(in);
  if (!len) return parse::lift<Err>(len, wrap_leb);
  const parse::Input rest = len->rest;
  if (rest.remaining() < len->value)
    return parse::incomplete<Err>(static_cast<std::size_t>(len->value - rest.remaining()));
  const auto n = static_cast<std::size_t>(len->value);
  return parse::Parsed<std::span<const std::uint8_t>>{rest.skip(n), rest.bytes().first(n)};
}

}  // namespace

Result<Change> Change::parse(parse::Input in, const Header& header) {
  Change c;
  c.header_ = header;
  // The data input lies inside the chunk; the frame is right before it.
  c.bytes_ = std::span<const std::uint8_t>(in.bytes().data() - header.header_size,
                                           header.header_size + in.remaining());
  const std::size_t base = in.position();  // position of the data's first byte

  auto deps = parse_change_hashes(in);
  if (!deps) return parse::lift<Err>(deps, wrap_leb);
  c.dependencies_ = std::move(deps->value);
  auto actor = parse_actor_id(deps->rest);
  if (!actor) return parse::lift<Err>(actor, wrap_leb);
  c.actor_ = std::move(actor->value);
  in = actor->rest;
  auto seq = leb128_u64(in);
  if (!seq) return parse::lift<Err>(seq, wrap_leb);
  c.seq_ = seq->value;
  auto start = nonzero_leb128_u64(seq->rest);
  if (!start) return parse::lift<Err>(start, wrap_leb);
  c.start_op_ = start->value;
  auto time = leb128_i64(start->rest);
  if (!time) return parse::lift<Err>(time, wrap_leb);
  c.timestamp_ = time->value;
  auto message = length_prefixed(time->rest);
  if (!message) return parse::lift<Err>(message, [](const Err& e) { return e; });
  if (!message->value.empty()) {
    if (utf8_fault(message->value)) return parse::fail(Err::invalid_utf8());
    c.message_ = std::string(message->value.begin(), message->value.end());
  }
  auto others = parse_actor_ids(message->rest);
  if (!others) return parse::lift<Err>(others, wrap_leb);
  c.other_actors_ = std::move(others->value);
  in = others->rest;
  auto dir = RawColumns::parse(in);
  if (!dir) return parse::lift<Err>(dir, [](const RawColumnsError& e) { return Err::raw_columns(e); });
  in = dir->rest;
  const std::size_t total = dir->value.total_len();
  if (total > in.remaining()) return parse::incomplete<Err>(total - in.remaining());
  if (dir->value.is_compressed()) return parse::fail(Err::compressed_change_cols());
  auto cols = ChangeOpsColumns::try_from(total, dir->value);
  if (!cols) return parse::fail(Err::invalid_columns(cols.error()));
  c.ops_meta_ = *cols;
  const std::size_t ops_start = in.position() - base + header.header_size;
  c.ops_data_ = ByteRange{ops_start, ops_start + total};
  c.extra_bytes_ = ByteRange{ops_start + total, c.bytes_.size()};
  return parse::Parsed<Change>{in.skip(in.remaining()), std::move(c)};
}

Result<Change> parse_change_chunk(parse::Input in) {
  auto header = parse_chunk_header(in);
  if (!header) return parse::lift<Err>(header, [](const HeaderError& e) { return Err::header(e); });
  const parse::Input data = header->rest.take(header->value.data_len);
  auto change = Change::parse(data, header->value);
  if (!change) return strata::unexpected(change.error());
  return parse::Parsed<Change>{header->rest.skip(header->value.data_len), std::move(change->value)};
}

strata::expected<Change, ReadChangeOpError> Change::verify_ops(std::uint64_t& op_counter) && {
  const std::uint64_t max_ops = RowBudget::for_chunk(bytes_.size()).left();
  return std::move(*this).verify_ops(op_counter, max_ops);
}

strata::expected<Change, ReadChangeOpError> Change::verify_ops(std::uint64_t& op_counter, std::uint64_t max_ops) && {
  // Every op's id counter, start_op + k, must be a 32-bit counter. A run may claim billions of
  // ops in a few bytes: counting stops at the bound, before the claim costs time or memory.
  constexpr std::uint64_t kMax = 0xFFFFFFFFull;
  if (start_op_ > kMax) return strata::unexpected(ReadChangeOpError::counter_too_large());
  auto it = iter_ops();
  std::size_t count = 0;
  StoredOpView op_read;  // reused: the ops are only read
  for (;;) {
    auto op = it.next_view(op_read);
    if (!op) return strata::unexpected(op.error());
    if (!*op) break;
    if (count > kMax - start_op_) return strata::unexpected(ReadChangeOpError::counter_too_large());
    if (count >= max_ops) return strata::unexpected(ReadChangeOpError::too_many_ops());
    ++op_counter;
    ++count;
  }
  num_ops_ = count;
  verified_ = true;
  return std::move(*this);
}

Change Change::with_own_ops(std::size_t n) && {
  num_ops_ = n;
  verified_ = true;
  return std::move(*this);
}

Change Change::into_owned() && {
  if (!owned_) {
    owned_ = std::make_shared<const std::vector<std::uint8_t>>(bytes_.begin(), bytes_.end());
    bytes_ = *owned_;
  }
  return std::move(*this);
}

std::optional<std::vector<std::uint8_t>> Change::compressed() const {
  if (bytes_.size() <= 256) return std::nullopt;
  return write_compressed_change(*this);
}

std::vector<std::uint8_t> write_compressed_change(const Change& change) {
  std::vector<std::uint8_t> packed;
  deflate_raw(change.data(), packed);
  std::vector<std::uint8_t> out;
  out.reserve(change.bytes().size());
  out.insert(out.end(), kMagicBytes.begin(), kMagicBytes.end());
  out.insert(out.end(), change.header().checksum.begin(), change.header().checksum.end());
  out.push_back(static_cast<std::uint8_t>(ChunkType::Compressed));
  write_uleb128(out, packed.size());
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

namespace {
bool pred_ascending(const AuthoredId& a, const AuthoredId& b) {
  if (a.counter != b.counter) return a.counter < b.counter;
  return a.actor <= b.actor;
}
}  // namespace

strata::expected<Change, PredOutOfOrder> encode_change_chunk(const ChangeMeta& meta,
                                                             std::span<const AuthoredOp> ops) {
  // Other actors, each once, then numbered from 1 in byte order.
  std::map<ActorId, std::uint32_t> index;
  auto note = [&](const ActorId& a) {
    if (a != meta.actor) index.emplace(a, 0);
  };
  for (const auto& op : ops) {
    if (op.obj) note(op.obj->actor);
    if (const auto* k = std::get_if<AuthoredId>(&op.key)) note(k->actor);
    for (std::size_t i = 0; i < op.pred.size(); ++i) {
      note(op.pred[i].actor);
      if (i > 0 && !pred_ascending(op.pred[i - 1], op.pred[i])) return strata::unexpected(PredOutOfOrder{});
    }
  }
  std::vector<ActorId> others;
  for (auto& [actor, n] : index) {
    others.push_back(actor);
    n = static_cast<std::uint32_t>(others.size());
  }
  auto local = [&](const AuthoredId& id) {
    const std::uint32_t actor = id.actor == meta.actor ? 0 : index.at(id.actor);
    return OpId{static_cast<std::uint32_t>(id.counter), actor};
  };
  std::vector<StoredOp> stored;
  stored.reserve(ops.size());
  for (const auto& op : ops) {
    StoredOp s;
    s.obj = op.obj ? ObjId{local(*op.obj)} : ObjId::root();
    if (const auto* m = std::get_if<std::string>(&op.key)) s.key = *m;
    else if (const auto* e = std::get_if<AuthoredId>(&op.key)) s.key = ElemId{local(*e)};
    else s.key = ElemId::head();
    s.insert = op.insert;
    s.action = op.action;
    s.val = op.val;
    for (const auto& p : op.pred) s.pred.push_back(local(p));
    s.expand = op.expand;
    s.mark_name = op.mark_name;
    stored.push_back(std::move(s));
  }
  std::vector<std::uint8_t> columns;
  const ChangeOpsColumns cols = encode_change_op_columns(stored, columns);
  ChangeChunkFields f;
  f.deps = meta.dependencies;
  f.actor = meta.actor;
  f.seq = meta.seq;
  f.start_op = meta.start_op;
  f.timestamp = meta.timestamp;
  f.message = meta.message;
  f.others = std::move(others);
  f.extra_bytes = meta.extra_bytes;
  return write_change_chunk(std::move(f), cols, columns).with_own_ops(ops.size());
}

Change write_change_chunk(ChangeChunkFields f, const ChangeOpsColumns& cols,
                          std::span<const std::uint8_t> column_bytes) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  Change c = write_change_chunk_into(std::move(f), cols, column_bytes, *bytes);
  c.owned_ = std::move(bytes);
  return c;
}

namespace {

// Where write_chunk put the chunk in its buffer, and the op columns within the chunk.
struct WrittenChunk {
  Header header;
  std::size_t begin = 0;
  ByteRange ops;
};

constexpr std::size_t kMaxFrame = 9 + 10;

// The chunk of the fields over out, which is grown to the room the chunk may take but never
// shrunk or cleared: a committer's buffer keeps its size, so nothing is zeroed per change. The
// data goes after room for the largest frame; the frame, known once the data is hashed, is
// written right before it, so nothing moves.
WrittenChunk write_chunk(const ChangeChunkFields& f, const ChangeOpsColumns& cols,
                         std::span<const std::uint8_t> column_bytes, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kLeb = 10;  // the most bytes a number takes
  const std::string_view message = f.message ? std::string_view(*f.message) : std::string_view();
  std::size_t room = kLeb + 32 * f.deps.size() + kLeb + f.actor.size() + 3 * kLeb + kLeb + message.size() + kLeb +
                     ChangeOpsColumns::kMaxDirectory + column_bytes.size() + f.extra_bytes.size();
  for (const auto& a : f.others) room += kLeb + a.size();
  if (out.size() < kMaxFrame + room) out.resize(kMaxFrame + room);
  std::uint8_t* const data = out.data() + kMaxFrame;
  // A local cursor whose address goes nowhere: its pointer stays in a register.
  ByteCursor w(data, data + room);
  w.uleb(f.deps.size());
  for (const auto& h : f.deps) w.bytes(h.bytes);
  w.uleb(f.actor.size());
  w.bytes(f.actor.to_bytes());
  w.uleb(f.seq);
  w.uleb(f.start_op);
  w.sleb(f.timestamp);
  w.uleb(message.size());
  w.bytes(message);
  w.uleb(f.others.size());
  for (const auto& a : f.others) {
    w.uleb(a.size());
    w.bytes(a.to_bytes());
  }
  w.raw(ChangeOpsColumns::kMaxDirectory, [&](std::uint8_t* at) { return cols.write_directory(at); });
  const auto ops_start = static_cast<std::size_t>(w.at() - data);
  w.bytes(column_bytes);
  const auto ops_end = static_cast<std::size_t>(w.at() - data);
  w.bytes(f.extra_bytes);
  const auto data_len = static_cast<std::size_t>(w.at() - data);

  const Header header = Header::of(ChunkType::Change, std::span<const std::uint8_t>(data, data_len));
  const std::size_t hs = header.header_size;
  std::array<std::uint8_t, kMaxFrame> frame_bytes;
  ByteCursor frame(frame_bytes.data(), frame_bytes.data() + frame_bytes.size());
  frame.bytes(kMagicBytes);
  frame.bytes(header.checksum);
  frame.byte(static_cast<std::uint8_t>(header.chunk_type));
  frame.uleb(header.data_len);
  STRATA_CHECK(frame.at() == frame_bytes.data() + hs, "a chunk's frame is as long as its header says");
  std::memcpy(data - hs, frame_bytes.data(), hs);
  return WrittenChunk{header, kMaxFrame - hs, ByteRange{ops_start + hs, ops_end + hs}};
}

}  // namespace

Change write_change_chunk_into(ChangeChunkFields f, const ChangeOpsColumns& cols,
                               std::span<const std::uint8_t> column_bytes, std::vector<std::uint8_t>& out) {
  out.clear();
  const WrittenChunk w = write_chunk(f, cols, column_bytes, out);
  // The chunk alone, from the vector's start.
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w.begin));
  out.resize(w.header.header_size + w.header.data_len);
  Change c;
  c.header_ = w.header;
  c.bytes_ = out;
  c.dependencies_ = std::move(f.deps);
  c.actor_ = std::move(f.actor);
  c.other_actors_ = std::move(f.others);
  c.seq_ = f.seq;
  c.start_op_ = f.start_op;
  c.timestamp_ = f.timestamp;
  if (f.message && !f.message->empty()) c.message_ = std::move(f.message);
  c.ops_meta_ = cols;
  c.ops_data_ = w.ops;
  c.extra_bytes_ = ByteRange{w.ops.end, c.bytes_.size()};
  return c;
}

void write_change_chunk_over(ChangeChunkFields& f, const ChangeOpsColumns& cols,
                             std::span<const std::uint8_t> column_bytes, std::size_t num_ops,
                             std::vector<std::uint8_t>& out, Change& into) {
  const WrittenChunk w = write_chunk(f, cols, column_bytes, out);
  Change& c = into;
  c.owned_.reset();
  c.header_ = w.header;
  c.bytes_ = std::span<const std::uint8_t>(out).subspan(w.begin, w.header.header_size + w.header.data_len);
  // Swapped, not copied: the fields take the lists of the change before, whose room the next
  // change's fields are written over.
  c.dependencies_.swap(f.deps);
  std::swap(c.actor_, f.actor);
  c.other_actors_.swap(f.others);
  c.seq_ = f.seq;
  c.start_op_ = f.start_op;
  c.timestamp_ = f.timestamp;
  if (f.message && !f.message->empty()) c.message_ = f.message;
  else c.message_.reset();
  c.ops_meta_ = cols;
  c.ops_data_ = w.ops;
  c.extra_bytes_ = ByteRange{w.ops.end, c.bytes_.size()};
  c.num_ops_ = num_ops;
  c.verified_ = true;
}

}  // namespace plait::storage
