#pragma once
// UTF-8 validation that describes the first fault.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plait {

struct Utf8Fault {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;  // absent: the bytes end inside a sequence
  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string to_string() const;
};

std::optional<Utf8Fault> utf8_fault(std::span<const std::uint8_t> bytes);

// The length of the sequence of valid UTF-8 whose first byte is lead.
inline std::size_t utf8_sequence_length(std::uint8_t lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace plait
