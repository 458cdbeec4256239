#pragma once
// ByteWriter: appends to a byte vector through a pointer into room made up front, so a byte
// costs a store rather than a push_back each (a keystroke's change is a hundred small writes).
// The room must cover everything written; finish() gives back what was not used.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "strata/check.h"

namespace plait::storage {

class ByteWriter {
 public:
  ByteWriter(std::vector<std::uint8_t>& out, std::size_t room) : out_(out) {
    const std::size_t start = out.size();
    out.resize(start + room);
    at_ = out.data() + start;
    end_ = out.data() + out.size();
  }
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;
  ~ByteWriter() { finish(); }

  // The offset in the vector of the next byte.
  std::size_t position() const { return static_cast<std::size_t>(at_ - out_.data()); }

  void byte(std::uint8_t b) {
    fits(1);
    *at_++ = b;
  }
  void uleb(std::uint64_t v) {
    fits(10);
    while (v >= 0x80) {
      *at_++ = static_cast<std::uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    *at_++ = static_cast<std::uint8_t>(v);
  }
  void sleb(std::int64_t v) {
    fits(10);
    for (;;) {
      const auto b = static_cast<std::uint8_t>(v & 0x7f);
      const bool last = v >= -64 && v <= 63;
      v >>= 7;  // arithmetic shift
      if (last) {
        *at_++ = b;
        return;
      }
      *at_++ = static_cast<std::uint8_t>(b | 0x80);
    }
  }
  void bytes(std::span<const std::uint8_t> b) {
    fits(b.size());
    if (!b.empty()) std::memcpy(at_, b.data(), b.size());
    at_ += b.size();
  }
  void bytes(std::string_view s) {
    bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // Trims the vector to what was written; the writer may not be used again.
  void finish() {
    if (!at_) return;
    out_.resize(position());
    at_ = end_ = nullptr;
  }

 private:
  void fits(std::size_t n) const {
    STRATA_CHECK(static_cast<std::size_t>(end_ - at_) >= n, "a byte writer's room covers what it writes");
  }

  std::vector<std::uint8_t>& out_;
  std::uint8_t* at_;
  std::uint8_t* end_;
};

}  // namespace plait::storage
