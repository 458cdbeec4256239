/*
 * Turns object ids into bytes and text and back, and matches them against a document's own ids.
 * The byte form opens with a tag whose low four bits are the version and high four the type;
 * to_bytes writes the fields and try_from reads them, so the two must keep the same order. Numbers
 * are read by read_strict_uleb, which moves the span past each one, and a failure comes back as an
 * ObjIdFromBytesError whose kind tells where reading stopped.
 */
#include "plait/engine/ex_id.h"

#include <limits>

#include "strata/leb128_error.h"
#include "strata/pack.h"

namespace plait {

std::string ObjIdFromBytesError::message() const {
  switch (kind) {
    case Kind::NoVersion:
      return "no version tag";
    case Kind::InvalidVersion:
      return "invalid version tag";
    case Kind::InvalidType:
      return "invalid type tag";
    case Kind::ParseActorLen:
      return "invalid Actor ID length: " + text;
    case Kind::ParseActor:
      return "Not enough bytes in actor ID";
    case Kind::ParseCounter:
      return "invalid counter: " + text;
    case Kind::ParseActorIdxHint:
      return "invalid actor index hint: " + text;
  }
  return {};
}

namespace {

// The strict unsigned reader of stored formats: minimal form only, at most 10 bytes.
// Fails with the reader's message.
strata::expected<std::uint64_t, std::string> read_strict_uleb(std::span<const std::uint8_t>& in) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (;;) {
    if (i >= in.size()) return strata::unexpected(std::string("not enough data"));
    const std::uint8_t b = in[i];
    // Nine bytes supply 63 bits, so the tenth may add only bit 63 and must be 0 or 1. A tenth byte
    // with its continuation bit set is also above 1, so the loop never reads an eleventh.
    if (i == 9) {
      if (b > 1)
        return strata::unexpected(
            std::string(strata::display(strata::Leb128Error::Leb128TooLarge)));
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    ++i;
    if (!(b & 0x80)) break;
  }
  // A last byte of zero adds nothing, so 80 00 is refused as a longer spelling of 00, while a lone
  // 00 passes. The span moves only after this check, so a failed read leaves it in place.
  if (i > 1 && in[i - 1] == 0)
    return strata::unexpected(std::string(strata::display(strata::Leb128Error::Leb128Overlong)));
  in = in.subspan(i);
  return value;
}

}  // namespace

std::vector<std::uint8_t> ExId::to_bytes() const {
  if (root_) return {0x00};
  // For counter 5, the single actor byte ab and hint 2, the result is 10 01 ab 02 05.
  std::vector<std::uint8_t> out{0x10};
  auto bytes = actor_.to_bytes();
  strata::write_uleb(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  strata::write_uleb(out, hint_);
  strata::write_uleb(out, counter_);
  return out;
}

strata::expected<ExId, ObjIdFromBytesError> ExId::try_from(std::span<const std::uint8_t> in) {
  using K = ObjIdFromBytesError::Kind;
  if (in.empty()) return strata::unexpected(ObjIdFromBytesError{K::NoVersion, 0, {}});
  const std::uint8_t version = in[0] & 0x0F;
  const std::uint8_t type = in[0] >> 4;
  // The version is judged before the type, so a first byte of 21 fails as version 1, not as type
  // 2.
  if (version != 0) return strata::unexpected(ObjIdFromBytesError{K::InvalidVersion, version, {}});
  if (type == 0) return ExId();
  if (type != 1) return strata::unexpected(ObjIdFromBytesError{K::InvalidType, type, {}});
  in = in.subspan(1);
  auto len = read_strict_uleb(in);
  if (!len) return strata::unexpected(ObjIdFromBytesError{K::ParseActorLen, 0, len.error()});
  // Must come before first and subspan, whose counts may not exceed the span's size.
  if (in.size() < *len) return strata::unexpected(ObjIdFromBytesError{K::ParseActor, 0, {}});
  ActorId actor(in.first(*len));
  in = in.subspan(*len);
  auto hint = read_strict_uleb(in);
  if (!hint)
    return strata::unexpected(ObjIdFromBytesError{K::ParseActorIdxHint, 0, hint.error()});
  auto counter = read_strict_uleb(in);
  if (!counter)
    return strata::unexpected(ObjIdFromBytesError{K::ParseCounter, 0, counter.error()});
  return ExId(*counter, std::move(actor), static_cast<std::size_t>(*hint));
}

std::string ExId::to_string() const {
  if (root_) return "_root";
  return std::to_string(counter_) + "@" + actor_.to_hex_string();
}

std::string ExId::debug() const {
  if (root_) return "Root";
  return "Id(" + std::to_string(counter_) + ", " + actor_.debug() + ", " +
         std::to_string(hint_) + ")";
}

bool ExId::same_as(const ObjId& obj) const {
  if (root_) return obj.is_root();
  if (counter_ > std::numeric_limits<std::uint32_t>::max() ||
      hint_ > std::numeric_limits<std::uint32_t>::max())
    return false;
  // A non-root id with counter 0 matches nothing, even when both numbers agree.
  return counter_ == obj.id.counter && hint_ == obj.id.actor && counter_ != 0;
}

}  // namespace plait
