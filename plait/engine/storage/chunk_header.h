#pragma once
// The frame of every stored chunk: magic bytes, checksum, chunk type and data length. The
// checksum is the first 4 bytes of the chunk hash, SHA-256 over (type, uleb(len), data); a
// change's hash is its identity.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/storage/leb128.h"
#include "plait/engine/storage/parse.h"

namespace plait::storage {

using ChunkHash = std::array<std::uint8_t, 32>;
using CheckSum = std::array<std::uint8_t, 4>;

inline constexpr std::array<std::uint8_t, 4> kMagicBytes{0x85, 0x6F, 0x4A, 0x83};

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, Compressed = 2, Bundle = 3 };

// The error of reading a frame.
class HeaderError {
 public:
  enum class Kind { Leb128, UnknownChunkType, InvalidMagicBytes };
  static HeaderError leb128(leb128::Error e) { return HeaderError(Kind::Leb128, e, 0); }
  static HeaderError unknown_chunk_type(std::uint8_t t) {
    return HeaderError(Kind::UnknownChunkType, {}, t);
  }
  static HeaderError invalid_magic_bytes() { return HeaderError(Kind::InvalidMagicBytes, {}, 0); }
  Kind kind() const { return kind_; }
  std::string to_string() const;
  friend bool operator==(const HeaderError&, const HeaderError&) = default;

 private:
  HeaderError(Kind k, leb128::Error e, std::uint8_t t) : kind_(k), leb_(e), type_(t) {}
  Kind kind_;
  leb128::Error leb_;
  std::uint8_t type_;
};

ChunkHash chunk_checksum(std::uint8_t chunk_type, std::span<const std::uint8_t> data);

struct Header {
  CheckSum checksum{};
  std::size_t header_size = 0;  // bytes before the data
  std::size_t data_len = 0;
  ChunkType chunk_type = ChunkType::Document;
  ChunkHash hash{};  // computed over the data actually present

  // The frame of data of the given type, with the checksum cut from its hash.
  static Header of(ChunkType type, std::span<const std::uint8_t> data);
  bool checksum_valid() const;
};

void write_chunk_header(const Header& header, std::vector<std::uint8_t>& out);

// A whole chunk: frame then data.
std::vector<std::uint8_t> write_chunk(ChunkType type, std::span<const std::uint8_t> data);

parse::ParseResult<Header, HeaderError> parse_chunk_header(parse::Input in);

}  // namespace plait::storage
