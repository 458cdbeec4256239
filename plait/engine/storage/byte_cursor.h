#pragma once
// ByteCursor: writes bytes through a pointer into room the caller made, a store per byte rather
// than a push_back each. Each write keeps the pointer in a local while it stores: a byte store
// may alias any memory, the cursor's own fields included, so writing through the field would
// read it back after every byte. A cursor that stays a local of its writer (its address never
// passed on) keeps its fields in registers throughout; code written elsewhere gets the pointer
// by value (raw()).

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "strata/check.h"

namespace plait::storage {

// Writes v as unsigned LEB128 at at (up to 10 bytes); answers where it ends.
inline std::uint8_t* put_uleb(std::uint8_t* at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<std::uint8_t>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(v);
  return at;
}

class ByteCursor {
 public:
  ByteCursor(std::uint8_t* at, std::uint8_t* end) : at_(at), end_(end) {}

  std::uint8_t* at() const { return at_; }

  void byte(std::uint8_t b) {
    fits(1);
    *at_ = b;
    ++at_;
  }
  void uleb(std::uint64_t v) {
    fits(10);
    at_ = put_uleb(at_, v);
  }
  void sleb(std::int64_t v) {
    fits(10);
    std::uint8_t* p = at_;
    for (;;) {
      const auto b = static_cast<std::uint8_t>(v & 0x7f);
      const bool last = v >= -64 && v <= 63;
      v >>= 7;  // arithmetic shift
      if (last) {
        *p++ = b;
        break;
      }
      *p++ = static_cast<std::uint8_t>(b | 0x80);
    }
    at_ = p;
  }
  void bytes(std::span<const std::uint8_t> b) {
    fits(b.size());
    if (!b.empty()) std::memcpy(at_, b.data(), b.size());
    at_ += b.size();
  }
  void bytes(std::string_view s) {
    bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // Hands the next `room` bytes to write(at), which answers where its bytes end.
  template <class Write>
  void raw(std::size_t room, Write&& write) {
    fits(room);
    std::uint8_t* end = write(at_);
    STRATA_CHECK(end >= at_ && end <= at_ + room, "a raw write stays within its room");
    at_ = end;
  }

 protected:
  void fits(std::size_t n) const {
    STRATA_CHECK(static_cast<std::size_t>(end_ - at_) >= n, "a byte writer's room covers what it writes");
  }

  std::uint8_t* at_;
  std::uint8_t* end_;
};

}  // namespace plait::storage
