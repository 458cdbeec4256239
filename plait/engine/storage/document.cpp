/*
 * Builds a document chunk from its parts and parses a chunk's body back into a StoredDocument. The
 * body runs in a fixed order: actors and heads, the change directory, the op directory, the change
 * data, the op data, then the head indexes. Writing goes through prepare, assemble and framed;
 * parsing walks the same order and, when a column is compressed, calls assemble again to rebuild
 * the body in plain form. Either way change_data_ and op_data_ index into bytes_, while column
 * ranges count from the start of their own data.
 */
#include "plait/engine/storage/document.h"

#include <algorithm>

#include "plait/engine/storage/stored_lists.h"

namespace plait::storage {

namespace {

using Err = DocParseError;
const auto wrap_leb = [](leb128::Error e) { return Err::leb128(e); };

struct BodyLayout {
  std::vector<std::uint8_t> head;  // actors and heads
  std::vector<std::uint8_t> tail;  // head indexes
};

// Both start offsets count from the start of the body: with a 40-byte head, directories of 10 and
// 12 bytes and 100 bytes of change data, change_start is 62 and op_start 162.
std::vector<std::uint8_t> assemble(const BodyLayout& layout, const RawColumns& change_dir,
                                   const RawColumns& op_dir, std::span<const std::uint8_t> change_data,
                                   std::span<const std::uint8_t> op_data, std::size_t& change_start,
                                   std::size_t& op_start) {
  std::vector<std::uint8_t> body = layout.head;
  change_dir.write(body);
  op_dir.write(body);
  change_start = body.size();
  body.insert(body.end(), change_data.begin(), change_data.end());
  op_start = body.size();
  body.insert(body.end(), op_data.begin(), op_data.end());
  body.insert(body.end(), layout.tail.begin(), layout.tail.end());
  return body;
}

std::vector<std::uint8_t> framed(std::span<const std::uint8_t> body) {
  return write_chunk(ChunkType::Document, body);
}

// What every form of a written document begins from: its change columns and the parts of its
// body around the column data.
struct Written {
  std::vector<std::uint8_t> change_data;
  DocChangeColumns change_columns;
  BodyLayout layout;
  std::vector<std::pair<ChangeHash, std::uint64_t>> heads;  // sorted
};

Written prepare(const DocumentParts& parts) {
  Written w;
  w.change_columns = encode_doc_change_columns(parts.changes, w.change_data);
  w.heads = parts.heads;
  // Sorting whole pairs keeps each index with its hash, so the hashes written to the head and the
  // indexes written to the tail share one order.
  std::sort(w.heads.begin(), w.heads.end());
  write_uleb128(w.layout.head, parts.actors.size());
  for (const auto& a : parts.actors) write_actor_id(w.layout.head, a);
  std::vector<ChangeHash> head_hashes;
  for (const auto& [h, _] : w.heads) head_hashes.push_back(h);
  write_change_hashes(w.layout.head, head_hashes);
  for (const auto& [_, index] : w.heads) write_uleb128(w.layout.tail, index);
  return w;
}

// The chunk with the columns of threshold bytes or more DEFLATEd.
std::vector<std::uint8_t> compressed_chunk(const Written& w, const RawColumns& change_dir,
                                           const DocumentParts& parts, std::size_t threshold) {
  std::vector<std::uint8_t> packed;
  const auto packed_changes = change_dir.compress(w.change_data, packed, threshold);
  // Has to be taken between the two compress calls: both append to packed, and this is where the
  // change data ends and the op data begins.
  const std::size_t change_len = packed.size();
  const auto packed_ops = parts.op_directory.compress(parts.op_data, packed, threshold);
  std::size_t a = 0, b = 0;
  // The op directory's ranges continue after the change data in the shared vector.
  std::vector<RawColumn> op_cols;
  for (auto c : packed_ops.columns()) op_cols.push_back(c);
  const auto compressed_body =
      assemble(w.layout, packed_changes, RawColumns(op_cols), std::span<const std::uint8_t>(packed).first(change_len),
               std::span<const std::uint8_t>(packed).subspan(change_len), a, b);
  return framed(compressed_body);
}

}  // namespace

// compressed_ is set by write_document_chunk when asked to deflate and takes precedence over the
// plain bytes; without it the answer is a copy of bytes_.
std::vector<std::uint8_t> StoredDocument::into_bytes() const {
  if (compressed_) return *compressed_;
  return std::vector<std::uint8_t>(bytes_.begin(), bytes_.end());
}

StoredDocument write_document_chunk(const DocumentParts& parts, bool deflate,
                                    std::size_t threshold) {
  StoredDocument doc;
  const Written w = prepare(parts);
  const std::vector<std::uint8_t>& change_data = w.change_data;
  const BodyLayout& layout = w.layout;
  const auto& heads = w.heads;
  doc.change_columns_ = w.change_columns;

  const RawColumns change_dir(doc.change_columns_.specs());
  std::size_t change_start = 0, op_start = 0;
  // The change columns were encoded in spec order, so the listed ones lie back to back.
  const auto body = assemble(layout, change_dir, parts.op_directory, change_data, parts.op_data,
                             change_start, op_start);
  auto chunk = std::make_shared<std::vector<std::uint8_t>>(framed(body));
  doc.header_ = Header::of(ChunkType::Document, body);
  // The offsets from assemble leave out the chunk header, but bytes_ begins with it, so the ranges
  // are shifted: a change_start of 62 behind a 10-byte header becomes 72.
  const std::size_t hs = doc.header_.header_size;
  // bytes_ is a view into this vector; shared ownership keeps it valid when the document is copied
  // or moved.
  doc.owned_ = chunk;
  doc.bytes_ = *chunk;
  doc.change_data_ = ByteRange{hs + change_start, hs + op_start};
  doc.op_data_ = ByteRange{hs + op_start, hs + op_start + parts.op_data.size()};
  // Ranges kept relative to their own data area.
  doc.change_columns_ = *DocChangeColumns::try_from(
      *Columns::try_from_raw(change_data.size(), change_dir));
  doc.op_directory_ = parts.op_directory;
  if (auto cols = Columns::try_from_raw(parts.op_data.size(), parts.op_directory)) {
    if (auto ops = DocOpColumns::try_from(*cols)) doc.op_columns_ = *ops;
  }
  doc.actors_ = parts.actors;
  for (const auto& [h, _] : heads) doc.heads_.push_back(h);

  // An extra copy beside the plain one: the ranges set above describe the plain bytes and do not
  // fit this chunk.
  if (deflate) doc.compressed_ = compressed_chunk(w, change_dir, parts, threshold);
  return doc;
}

// Gives the same bytes as write_document_chunk followed by into_bytes, without filling a
// StoredDocument; with deflate the plain body is never assembled.
std::vector<std::uint8_t> document_chunk_bytes(const DocumentParts& parts, bool deflate, std::size_t threshold) {
  const Written w = prepare(parts);
  const RawColumns change_dir(w.change_columns.specs());
  if (deflate) return compressed_chunk(w, change_dir, parts, threshold);
  std::size_t change_start = 0, op_start = 0;
  return framed(assemble(w.layout, change_dir, parts.op_directory, w.change_data, parts.op_data, change_start, op_start));
}

parse::ParseResult<StoredDocument, DocParseError> parse_document_chunk(parse::Input in) {
  const parse::Input start = in;
  StoredDocument doc;
  auto actors = parse_actor_ids(in);
  if (!actors) return parse::lift<Err>(actors, wrap_leb);
  doc.actors_ = std::move(actors->value);
  // The op set's table is sorted and unique; a stored table that is not would be re-sorted
  // under every actor index that refers to it.
  for (std::size_t i = 1; i < doc.actors_.size(); ++i)
    if (!(doc.actors_[i - 1] < doc.actors_[i])) return parse::fail(Err::unsorted_actors());
  auto heads = parse_change_hashes(actors->rest);
  if (!heads) return parse::lift<Err>(heads, wrap_leb);
  doc.heads_ = std::move(heads->value);
  in = heads->rest;
  const std::size_t heads_end = in.position() - start.position();
  auto change_dir = RawColumns::parse(in);
  if (!change_dir) return parse::lift<Err>(change_dir, [](const RawColumnsError& e) { return Err::raw_columns(e); });
  auto op_dir = RawColumns::parse(change_dir->rest);
  if (!op_dir) return parse::lift<Err>(op_dir, [](const RawColumnsError& e) { return Err::raw_columns(e); });
  in = op_dir->rest;
  const std::size_t change_len = change_dir->value.total_len();
  // Answers how many bytes are still needed: 100 expected with 60 left gives 40.
  if (in.remaining() < change_len) return parse::incomplete<Err>(change_len - in.remaining());
  const std::size_t change_start = in.position() - start.position();
  in = in.skip(change_len);
  const std::size_t op_len = op_dir->value.total_len();
  if (in.remaining() < op_len) return parse::incomplete<Err>(op_len - in.remaining());
  const std::size_t op_start = in.position() - start.position();
  in = in.skip(op_len);
  const std::size_t tail_start = in.position() - start.position();
  // The head indexes may be absent altogether; once any byte follows the op data, there must be
  // one readable index per head. Their values are not stored in fields, but their bytes stay part
  // of the body.
  if (!in.empty()) {
    for (std::size_t i = 0; i < doc.heads_.size(); ++i) {
      auto index = leb128_u64(in);
      if (!index) return parse::lift<Err>(index, wrap_leb);
      in = index->rest;
    }
  }
  const std::size_t tail_end = in.position() - start.position();
  const auto body = start.bytes();

  RawColumns changes = change_dir->value;
  RawColumns ops = op_dir->value;
  ByteRange change_range{change_start, change_start + change_len};
  ByteRange op_range{op_start, op_start + op_len};
  // One compressed column in either directory is enough to rebuild the whole body, since inflating
  // changes lengths and the directories have to list the new ones.
  if (changes.is_compressed() || ops.is_compressed()) {
    std::vector<std::uint8_t> data;
    auto plain_changes = changes.decompress(body.subspan(change_start, change_len), data);
    if (!plain_changes) return parse::fail(Err::raw_columns(plain_changes.error()));
    const std::size_t inflated_changes = data.size();
    // Kept apart from data so that the op ranges count from the start of the op data, not from
    // behind the change data.
    std::vector<std::uint8_t> op_data;
    auto plain_ops = ops.decompress(body.subspan(op_start, op_len), op_data);
    if (!plain_ops) return parse::fail(Err::raw_columns(plain_ops.error()));
    BodyLayout layout;
    layout.head.assign(body.begin(), body.begin() + heads_end);
    layout.tail.assign(body.begin() + tail_start, body.begin() + tail_end);
    std::size_t cs = 0, os = 0;
    auto rebuilt = std::make_shared<std::vector<std::uint8_t>>(
        assemble(layout, *plain_changes, *plain_ops, data, op_data, cs, os));
    doc.owned_ = rebuilt;
    doc.bytes_ = *rebuilt;
    changes = *plain_changes;
    ops = *plain_ops;
    change_range = ByteRange{cs, cs + inflated_changes};
    op_range = ByteRange{os, os + op_data.size()};
  } else {
    // No copy is made here: bytes_ views the input and owned_ stays unset, so the input's bytes
    // must outlive the document.
    doc.bytes_ = body.first(tail_end);
  }
  doc.change_data_ = change_range;
  doc.op_data_ = op_range;

  // Checked after any inflating, so the ranges are held against plain lengths. Ops go first: if
  // both directories are bad, the op error is the one reported.
  auto op_cols = Columns::try_from_raw(op_range.len(), ops);
  if (!op_cols) return parse::fail(Err::bad_column_layout("ops", op_cols.error()));
  auto doc_ops = DocOpColumns::try_from(*op_cols);
  if (!doc_ops) return parse::fail(Err::bad_doc_ops(doc_ops.error()));
  doc.op_columns_ = *doc_ops;
  doc.op_directory_ = RawColumns(doc_ops->specs());
  auto change_cols = Columns::try_from_raw(change_range.len(), changes);
  if (!change_cols) return parse::fail(Err::bad_column_layout("changes", change_cols.error()));
  auto doc_changes = DocChangeColumns::try_from(*change_cols);
  if (!doc_changes) return parse::fail(Err::bad_doc_changes(doc_changes.error()));
  doc.change_columns_ = *doc_changes;
  // The rest still refers to the original input, so the caller continues after the stored tail
  // even when the body was rebuilt.
  return parse::Parsed<StoredDocument>{in, std::move(doc)};
}

}  // namespace plait::storage
