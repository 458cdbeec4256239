#pragma once
// ByteWriter: appends to a byte vector through a cursor into room made up front, so a byte
// costs a store rather than a push_back each (a keystroke's change is a hundred small writes).
// The room must cover everything written; finish() gives back what was not used.

#include <cstdint>
#include <vector>

#include "plait/engine/storage/byte_cursor.h"

namespace plait::storage {

class ByteWriter : public ByteCursor {
 public:
  ByteWriter(std::vector<std::uint8_t>& out, std::size_t room) : ByteCursor(nullptr, nullptr), out_(out) {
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

  // Trims the vector to what was written; the writer may not be used again.
  void finish() {
    if (!at_) return;
    out_.resize(position());
    at_ = end_ = nullptr;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace plait::storage
