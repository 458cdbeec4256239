#pragma once
// LEB128 integers of the stored formats: the strict readers of chunk and directory parsers
// (minimal forms only), the minimal writers every encoder uses, and their encoded lengths.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "plait/engine/storage/parse.h"

namespace plait {

namespace leb128 {
enum class Error { Leb128TooLarge, Leb128Overlong, UnexpectedZero };
std::string_view to_string(Error e);
}  // namespace leb128

// A byte destination; writers append to it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void append(std::span<const std::uint8_t> bytes) = 0;
  void push(std::uint8_t b) { append(std::span<const std::uint8_t>(&b, 1)); }
};

// A sink over a vector the caller owns.
class VecSink final : public Sink {
 public:
  explicit VecSink(std::vector<std::uint8_t>& out) : out_(&out) {}
  void append(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t>& vec() { return *out_; }

 private:
  std::vector<std::uint8_t>* out_;
};

// A sink owning its vector.
class OwnedSink final : public Sink {
 public:
  void append(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t>& vec() { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

template <class T>
using LebResult = parse::ParseResult<T, leb128::Error>;

LebResult<std::uint64_t> leb128_u64(parse::Input in);
LebResult<std::uint32_t> leb128_u32(parse::Input in);
LebResult<std::uint64_t> nonzero_leb128_u64(parse::Input in);
LebResult<std::int64_t> leb128_i64(parse::Input in);

// Each answers the number of bytes appended.
std::size_t write_uleb128(Sink& out, std::uint64_t v);
std::size_t write_sleb128(Sink& out, std::int64_t v);
std::size_t write_le64(Sink& out, std::uint64_t v);
std::size_t write_uleb128_long(std::vector<std::uint8_t>& out, std::uint64_t v);
// Inline for the one-byte values most lengths, counts and column specs are.
inline std::size_t write_uleb128(std::vector<std::uint8_t>& out, std::uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<std::uint8_t>(v));
    return 1;
  }
  return write_uleb128_long(out, v);
}
std::size_t write_sleb128(std::vector<std::uint8_t>& out, std::int64_t v);

std::size_t uleb128_size(std::uint64_t v);
std::size_t sleb128_size(std::int64_t v);

}  // namespace plait
