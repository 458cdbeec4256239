#pragma once
// A stored change: one author's consecutive ops with their dependencies and metadata, as a
// change chunk. Parsed changes start unverified (ops not decoded) and borrow the input;
// verification decodes every op once; written changes are verified and own their bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/storage/change_op_columns.h"
#include "plait/engine/storage/chunk_header.h"
#include "plait/engine/storage/raw_columns.h"

namespace plait::storage {

class ChangeParseError {
 public:
  enum class Kind { Leb128, InvalidUtf8, RawColumns, Header, CompressedChangeCols, InvalidColumns };
  static ChangeParseError leb128(leb128::Error e) { return ChangeParseError(Kind::Leb128, leb128::to_string(e)); }
  static ChangeParseError invalid_utf8() { return ChangeParseError(Kind::InvalidUtf8, "invalid UTF-8"); }
  static ChangeParseError raw_columns(const RawColumnsError& e) {
    return ChangeParseError(Kind::RawColumns, "failed to parse change columns: " + e.to_string());
  }
  static ChangeParseError header(const HeaderError& e) {
    return ChangeParseError(Kind::Header, "failed to parse header: " + e.to_string());
  }
  static ChangeParseError compressed_change_cols() {
    return ChangeParseError(Kind::CompressedChangeCols, "change contained compressed columns");
  }
  static ChangeParseError invalid_columns(const ChangeColumnsError& e) {
    return ChangeParseError(Kind::InvalidColumns, "invalid change cols: " + e.to_string());
  }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  ChangeParseError(Kind k, std::string_view t) : kind_(k), text_(t) {}
  Kind kind_;
  std::string text_;
};

// An op id as an author writes it: counter and actor id.
struct AuthoredId {
  std::uint64_t counter = 0;
  ActorId actor;
  friend bool operator==(const AuthoredId&, const AuthoredId&) = default;
};

struct ListHead {
  friend bool operator==(const ListHead&, const ListHead&) = default;
};

// One op handed to the change writer.
struct AuthoredOp {
  std::optional<AuthoredId> obj;  // none: the root
  std::variant<std::string, ListHead, AuthoredId> key;
  bool insert = false;
  std::uint64_t action = 0;
  ScalarValue val;
  std::vector<AuthoredId> pred;  // ascending
  bool expand = false;
  std::optional<std::string> mark_name;
};

struct PredOutOfOrder {
  std::string to_string() const { return "pred OpIds out of order"; }
};

// The fields of a change chunk as its writer gives them.
struct ChangeChunkFields {
  std::vector<ChangeHash> deps;
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;  // never 0
  std::int64_t timestamp = 0;
  std::optional<std::string> message;  // written as its bytes: absent and empty alike
  std::vector<ActorId> others;
  std::span<const std::uint8_t> extra_bytes;
};

struct ChangeMeta {
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 1;
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> dependencies;
  std::vector<std::uint8_t> extra_bytes;
};

class Change {
 public:
  // The data of one change chunk (an input covering exactly it) with its frame; the data must
  // follow its frame in the same buffer, as parse_change_chunk and parse_chunk hand it over.
  static parse::ParseResult<Change, ChangeParseError> parse(parse::Input data, const Header& header);

  strata::expected<Change, ReadChangeOpError> verify_ops(std::uint64_t& op_counter) &&;
  // As above, refusing a change of more than max_ops ops (TooManyOps) as soon as it reads them.
  strata::expected<Change, ReadChangeOpError> verify_ops(std::uint64_t& op_counter, std::uint64_t max_ops) &&;

  // A change the engine wrote itself from ops it made: n ops, taken as verified without being
  // read again.
  Change with_own_ops(std::size_t n) &&;

  // The same change owning a copy of borrowed bytes.
  Change into_owned() &&;

  // The whole chunk, frame included.
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  const Header& header() const { return header_; }
  ChangeHash hash() const { return ChangeHash{header_.hash}; }
  const std::vector<ChangeHash>& dependencies() const { return dependencies_; }
  const ActorId& actor() const { return actor_; }
  const std::vector<ActorId>& other_actors() const { return other_actors_; }
  std::uint64_t seq() const { return seq_; }
  std::uint64_t start_op() const { return start_op_; }
  std::int64_t timestamp() const { return timestamp_; }
  const std::optional<std::string>& message() const { return message_; }
  std::size_t num_ops() const { return num_ops_; }
  // The counter of the last op: start_op - 1 for a change without ops.
  std::uint64_t max_op() const { return start_op_ + num_ops_ - 1; }
  bool verified() const { return verified_; }
  // Column ranges relative to the op column data.
  const ChangeOpsColumns& ops_meta() const { return ops_meta_; }
  std::span<const std::uint8_t> ops_data() const { return slice(ops_data_); }
  std::span<const std::uint8_t> extra_bytes() const { return slice(extra_bytes_); }
  std::span<const std::uint8_t> data() const { return bytes_.subspan(header_.header_size); }
  ChangeOpsIter iter_ops() const { return ops_meta_.iter(ops_data()); }

  // The compressed chunk when the plain one is longer than 256 bytes.
  std::optional<std::vector<std::uint8_t>> compressed() const;

 private:
  friend Change write_change_chunk(ChangeChunkFields fields, const ChangeOpsColumns& cols,
                                   std::span<const std::uint8_t> column_bytes);
  friend Change write_change_chunk_into(ChangeChunkFields fields, const ChangeOpsColumns& cols,
                                        std::span<const std::uint8_t> column_bytes, std::vector<std::uint8_t>& out);
  friend void write_change_chunk_over(ChangeChunkFields& fields, const ChangeOpsColumns& cols,
                                      std::span<const std::uint8_t> column_bytes, std::size_t num_ops,
                                      std::vector<std::uint8_t>& out, Change& into);
  std::span<const std::uint8_t> slice(ByteRange r) const { return bytes_.subspan(r.start, r.len()); }

  std::shared_ptr<const std::vector<std::uint8_t>> owned_;  // set when bytes_ is owned
  std::span<const std::uint8_t> bytes_;
  Header header_;
  std::vector<ChangeHash> dependencies_;
  ActorId actor_;
  std::vector<ActorId> other_actors_;
  std::uint64_t seq_ = 0;
  std::uint64_t start_op_ = 0;
  std::int64_t timestamp_ = 0;
  std::optional<std::string> message_;
  ChangeOpsColumns ops_meta_;
  ByteRange ops_data_;     // absolute in bytes_
  ByteRange extra_bytes_;  // absolute in bytes_
  std::size_t num_ops_ = 0;
  bool verified_ = false;
};

// A change chunk read from its frame on (the chunk type is not looked at).
parse::ParseResult<Change, ChangeParseError> parse_change_chunk(parse::Input in);

strata::expected<Change, PredOutOfOrder> encode_change_chunk(const ChangeMeta& meta,
                                                             std::span<const AuthoredOp> ops);

// The chunk of a change in the body layout every change of the engine shares: deps, actor,
// seq, start op, time, message, other actors, column directory, column data (cols ranges
// into column_bytes, written back to back in directory order), then the extra bytes. The
// change owns the chunk and takes its fields as given rather than reading them back; its ops
// are not verified.
Change write_change_chunk(ChangeChunkFields fields, const ChangeOpsColumns& cols,
                          std::span<const std::uint8_t> column_bytes);
// The same, written over out (whose capacity a committer keeps from change to change): the
// change views out, so it holds while out is left unchanged; into_owned() copies it.
Change write_change_chunk_into(ChangeChunkFields fields, const ChangeOpsColumns& cols,
                               std::span<const std::uint8_t> column_bytes, std::vector<std::uint8_t>& out);
// The same made over into (both kept by a committer from change to change, so that neither the
// chunk nor the change's lists take new room): into views the chunk within out (which keeps
// the size it grew to, so it is not zeroed again), takes the fields' deps, actor and other
// actors (the fields are left with the lists into had) and is taken as verified with num_ops
// ops.
void write_change_chunk_over(ChangeChunkFields& fields, const ChangeOpsColumns& cols,
                             std::span<const std::uint8_t> column_bytes, std::size_t num_ops,
                             std::vector<std::uint8_t>& out, Change& into);

// The compressed chunk of a change: the plain chunk's checksum, type 2, the DEFLATEd data.
std::vector<std::uint8_t> write_compressed_change(const Change& change);

}  // namespace plait::storage
