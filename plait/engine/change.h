#pragma once
// change::Change: one change of a document's history in its verified stored form, with its op
// count and the compressed chunk to send, made on first request and kept.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/legacy/expanded_change.h"
#include "plait/engine/storage/change.h"

namespace plait::change {

// Why bytes are not one change chunk.
class LoadError {
 public:
  enum class Kind { Parse, LeftoverData, WrongChunkType };
  // "unable to parse change: {}"
  static LoadError parse(const std::string& cause) { return {Kind::Parse, "unable to parse change: " + cause}; }
  static LoadError leftover_data() { return {Kind::LeftoverData, "leftover data after parsing"}; }
  static LoadError wrong_chunk_type() { return {Kind::WrongChunkType, "wrong chunk type"}; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }
  friend bool operator==(const LoadError&, const LoadError&) = default;

 private:
  LoadError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

class Change {
 public:
  // Exactly one change chunk (type 1) or compressed change chunk (type 2). A compressed chunk
  // is kept as received and bytes() hands it back unchanged.
  static strata::expected<Change, LoadError> try_from(std::span<const std::uint8_t> bytes);
  static strata::expected<Change, LoadError> from_bytes(std::vector<std::uint8_t> bytes) {
    return try_from(bytes);
  }
  // Verifies the ops of an unverified stored change.
  static strata::expected<Change, storage::ReadChangeOpError> try_from(storage::Change stored);
  // A stored change the engine encoded itself (verified, owning its bytes).
  static Change from_verified(storage::Change stored);
  // A verified change that arrived as the given compressed chunk, which bytes() hands back.
  static Change from_compressed(storage::Change stored, std::vector<std::uint8_t> chunk);
  // Encodes an expanded change; a predecessor list out of ascending order is an error.
  static strata::expected<Change, storage::PredOutOfOrder> from(const legacy::Change& expanded);

  // The chunk to send or store: the plain chunk up to kCompressAbove bytes, else the
  // compressed one.
  static constexpr std::size_t kCompressAbove = 256;
  std::span<const std::uint8_t> bytes();

  ChangeHash hash() const { return stored_.hash(); }
  const storage::CheckSum& checksum() const { return stored_.header().checksum; }
  const std::vector<ChangeHash>& deps() const { return stored_.dependencies(); }
  const ActorId& actor_id() const { return stored_.actor(); }
  const std::vector<ActorId>& other_actors() const { return stored_.other_actors(); }
  // The author, then the other actors in stored order.
  std::vector<ActorId> actors() const;
  std::uint64_t seq() const { return stored_.seq(); }
  std::uint64_t start_op() const { return stored_.start_op(); }
  // start_op + len - 1: start_op - 1 for a change without ops.
  std::uint64_t max_op() const { return stored_.max_op(); }
  std::int64_t timestamp() const { return stored_.timestamp(); }
  const std::optional<std::string>& message() const { return stored_.message(); }
  std::size_t len() const { return stored_.num_ops(); }
  bool is_empty() const { return stored_.num_ops() == 0; }
  std::span<const std::uint8_t> raw_bytes() const { return stored_.bytes(); }
  std::span<const std::uint8_t> extra_bytes() const { return stored_.extra_bytes(); }
  storage::ChangeOpsIter iter_ops() const { return stored_.iter_ops(); }
  const storage::Change& stored() const { return stored_; }
  legacy::Change decode() const { return legacy::Change::from(stored_); }

  // Whether bytes() has decided yet, and what.
  enum class Compression { NotTried, Compressed, TooSmall };
  Compression compression() const { return compression_; }

 private:
  explicit Change(storage::Change stored) : stored_(std::move(stored)) {}
  storage::Change stored_;
  Compression compression_ = Compression::NotTried;
  std::vector<std::uint8_t> compressed_;
};

}  // namespace plait::change
