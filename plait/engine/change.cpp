/*
 * Builds verified changes from received bytes, stored changes or expanded ones, and picks the
 * chunk that represents each when sent. Input from outside runs through verify_ops, while the
 * engine's own changes only have their verified flag checked. A compressed chunk that is already
 * at hand is stored with its state set, so that bytes() returns it instead of compressing again.
 */
#include "plait/engine/change.h"

#include "plait/engine/storage/chunk.h"
#include "strata/check.h"

namespace plait::change {

strata::expected<Change, LoadError> Change::try_from(std::span<const std::uint8_t> bytes) {
  const parse::Input in(bytes);
  auto chunk = storage::parse_chunk(in);
  if (!chunk) {
    if (chunk.error().is_incomplete()) return strata::unexpected(LoadError::parse("not enough data"));
    return strata::unexpected(LoadError::parse(chunk.error().err().to_string()));
  }
  // The input must be used up exactly: one byte after a valid chunk refuses the whole input.
  if (!chunk->rest.empty()) return strata::unexpected(LoadError::leftover_data());
  if (auto* plain = std::get_if<storage::Change>(&chunk->value)) {
    auto verified = try_from(std::move(*plain));
    if (!verified) return strata::unexpected(LoadError::parse(verified.error().to_string()));
    return std::move(*verified);
  }
  if (auto* packed = std::get_if<storage::CompressedChange>(&chunk->value)) {
    auto verified = try_from(std::move(packed->change));
    if (!verified) return strata::unexpected(LoadError::parse(verified.error().to_string()));
    // Handed back exactly as received.
    verified->compressed_.assign(bytes.begin(), bytes.end());
    verified->compression_ = Compression::Compressed;
    return std::move(*verified);
  }
  return strata::unexpected(LoadError::wrong_chunk_type());
}

strata::expected<Change, storage::ReadChangeOpError> Change::try_from(storage::Change stored) {
  std::uint64_t counter = 0;
  // Ownership is taken before verifying because the stored change may still refer to the caller's
  // buffer, which from_bytes drops on return. The counter is needed only for the call.
  auto verified = std::move(stored).into_owned().verify_ops(counter);
  if (!verified) return strata::unexpected(verified.error());
  return Change(std::move(*verified));
}

Change Change::from_verified(storage::Change stored) {
  STRATA_CHECK(stored.verified(), "the engine's own changes are verified");
  return Change(std::move(stored).into_owned());
}

Change Change::from_compressed(storage::Change stored, std::vector<std::uint8_t> chunk) {
  Change c = from_verified(std::move(stored));
  c.compressed_ = std::move(chunk);
  c.compression_ = Compression::Compressed;
  return c;
}

strata::expected<Change, storage::PredOutOfOrder> Change::from(const legacy::Change& expanded) {
  auto stored = expanded.to_stored();
  if (!stored) return strata::unexpected(stored.error());
  return from_verified(std::move(*stored));
}

// The first call settles the form and later calls reuse it: a plain chunk of 256 bytes stays
// plain, one of 257 is compressed. The span points into this change, so it must not outlive it.
std::span<const std::uint8_t> Change::bytes() {
  if (compression_ == Compression::NotTried) {
    if (stored_.bytes().size() <= kCompressAbove) {
      compression_ = Compression::TooSmall;
    } else {
      compressed_ = storage::write_compressed_change(stored_);
      compression_ = Compression::Compressed;
    }
  }
  if (compression_ == Compression::Compressed) return compressed_;
  return stored_.bytes();
}

std::vector<ActorId> Change::actors() const {
  std::vector<ActorId> all{stored_.actor()};
  all.insert(all.end(), stored_.other_actors().begin(), stored_.other_actors().end());
  return all;
}

}  // namespace plait::change
