/*
 * Builds, writes and reads the frame in front of a chunk's data, and computes the hash over type,
 * length and data. For writing, Header::of derives the fields from the data and write_chunk_header
 * lays them out in the order parse_chunk_header expects. Reading takes the checksum from the input
 * but computes the hash from the data present; a mismatch is no parse error, and checksum_valid is
 * what compares the two.
 */
#include "plait/engine/storage/chunk_header.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plait/engine/storage/sha256.h"
#include "plait/engine/storage/trace.h"
#include "strata/check.h"

namespace plait::storage {

std::string HeaderError::to_string() const {
  switch (kind_) {
    case Kind::Leb128:
      return std::string(leb128::to_string(leb_));
    case Kind::UnknownChunkType:
      return "unknown chunk type: " + std::to_string(type_);
    case Kind::InvalidMagicBytes:
      return "Invalid magic bytes";
  }
  return {};
}

ChunkHash chunk_checksum(std::uint8_t chunk_type, std::span<const std::uint8_t> data) {
  // The type byte and the length, at most 1 + 10 bytes: no allocation per chunk.
  std::array<std::uint8_t, 11> prefix_bytes{chunk_type};
  std::size_t prefix_len = 1;
  // Seven bits a byte, low bits first, with 0x80 set while more follow: 300 becomes 0xAC 0x02.
  // Testing v after the shift gives a size of 0 its one zero byte.
  for (std::uint64_t v = data.size();;) {
    const auto byte = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
    prefix_bytes[prefix_len++] = v ? static_cast<std::uint8_t>(byte | 0x80) : byte;
    if (!v) break;
  }
  const std::span<const std::uint8_t> prefix(prefix_bytes.data(), prefix_len);
  return sha256(prefix, data);
}

Header Header::of(ChunkType type, std::span<const std::uint8_t> data) {
  Header h;
  h.chunk_type = type;
  h.data_len = data.size();
  h.header_size = 9 + uleb128_size(data.size());
  h.hash = chunk_checksum(static_cast<std::uint8_t>(type), data);
  std::copy_n(h.hash.begin(), 4, h.checksum.begin());
  return h;
}

bool Header::checksum_valid() const {
  // The range ends with the checksum, so only the first 4 of the hash's 32 bytes are compared.
  return std::equal(checksum.begin(), checksum.end(), hash.begin());
}

void write_chunk_header(const Header& header, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), kMagicBytes.begin(), kMagicBytes.end());
  out.insert(out.end(), header.checksum.begin(), header.checksum.end());
  out.push_back(static_cast<std::uint8_t>(header.chunk_type));
  write_uleb128(out, header.data_len);
}

std::vector<std::uint8_t> write_chunk(ChunkType type, std::span<const std::uint8_t> data) {
  const Header h = Header::of(type, data);
  std::vector<std::uint8_t> out;
  out.reserve(h.header_size + data.size());
  write_chunk_header(h, out);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

parse::ParseResult<Header, HeaderError> parse_chunk_header(parse::Input in) {
  const auto b = in.bytes();
  if (b.size() < 4) return parse::incomplete<HeaderError>(4 - b.size());
  // Tested as soon as 4 bytes are there, so input that is no chunk fails at once instead of asking
  // for more.
  if (!std::equal(kMagicBytes.begin(), kMagicBytes.end(), b.begin()))
    return parse::fail(HeaderError::invalid_magic_bytes());
  if (b.size() < 8) return parse::incomplete<HeaderError>(8 - b.size());
  if (b.size() == 8) return parse::incomplete<HeaderError>(1);
  Header h;
  std::copy_n(b.begin() + 4, 4, h.checksum.begin());
  const std::uint8_t type = b[8];
  if (type > 3) return parse::fail(HeaderError::unknown_chunk_type(type));
  h.chunk_type = static_cast<ChunkType>(type);
  auto len = leb128_u64(in.skip(9));
  if (!len) return parse::lift<HeaderError>(len, [](leb128::Error e) { return HeaderError::leb128(e); });
  const parse::Input data = len->rest;
  // This must come before the cast and the hash: first(data_len) needs that many bytes, and a
  // length that fits the input also fits size_t.
  if (data.remaining() < len->value)
    return parse::incomplete<HeaderError>(static_cast<std::size_t>(len->value - data.remaining()));
  h.data_len = static_cast<std::size_t>(len->value);
  h.header_size = data.position() - in.position();
  h.hash = chunk_checksum(type, data.bytes().first(h.data_len));
  if (tracing())
    trace("parsed chunk header", "type " + std::to_string(type) + ", " +
                                     std::to_string(h.data_len) + " bytes");
  // The rest starts at the data and may run on into further chunks; the caller cuts it by
  // data_len.
  return parse::Parsed<Header>{data, h};
}

}  // namespace plait::storage
