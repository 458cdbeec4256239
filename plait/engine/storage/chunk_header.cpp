#include "plait/engine/storage/chunk_header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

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

namespace {

// The digest is looked up once per process and a context kept per thread: a lookup and a
// fresh context per chunk cost more than hashing a small change.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  STRATA_CHECK(md != nullptr, "sha-256 digest available");
  return md;
}

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

ChunkHash chunk_checksum(std::uint8_t chunk_type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> prefix{chunk_type};
  write_uleb128(prefix, data.size());
  ChunkHash out{};
  thread_local DigestContext context;
  EVP_MD_CTX* ctx = context.ctx;
  STRATA_CHECK(ctx != nullptr, "sha-256 context");
  unsigned int len = 0;
  const bool ok = EVP_DigestInit_ex2(ctx, sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, prefix.data(), prefix.size()) == 1 &&
                  EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  STRATA_CHECK(ok && len == 32, "sha-256 digest");
  return out;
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
  if (data.remaining() < len->value)
    return parse::incomplete<HeaderError>(static_cast<std::size_t>(len->value - data.remaining()));
  h.data_len = static_cast<std::size_t>(len->value);
  h.header_size = data.position() - in.position();
  h.hash = chunk_checksum(type, data.bytes().first(h.data_len));
  if (tracing())
    trace("parsed chunk header", "type " + std::to_string(type) + ", " +
                                     std::to_string(h.data_len) + " bytes");
  return parse::Parsed<Header>{data, h};
}

}  // namespace plait::storage
