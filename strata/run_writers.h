#pragma once
// Writers of finished run-length runs straight into a byte vector (the stored form of a column
// written in one pass): a SLEB128 header followed by packed values.

#include <cstdint>
#include <optional>
#include <span>

#include "strata/pack.h"

namespace strata {

// A repeat run: SLEB128(count) then the value once. count >= 1.
template <class T>
void write_run(ByteVec& out, std::uint64_t count, const T& value) {
  write_sleb(out, static_cast<std::int64_t>(count));
  Packable<T>::pack(value, out);
}

// A literal run: SLEB128(-n) then the n values. n >= 1.
template <class T>
void write_lit_run(ByteVec& out, std::span<const T> values) {
  write_sleb(out, -static_cast<std::int64_t>(values.size()));
  for (const T& v : values) Packable<T>::pack(v, out);
}

inline void write_null_run(ByteVec& out, std::uint64_t count) {
  out.push_back(0);
  write_uleb(out, count);
}

inline void write_bytes(ByteVec& out, Bytes bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// One finished run in its canonical form: nulls as a null run, one value as a literal run of
// one, more as a repeat run.
template <class T>
void flush_run(ByteVec& out, std::uint64_t count, const std::optional<T>& value) {
  if (!value) {
    write_null_run(out, count);
  } else if (count == 1) {
    out.push_back(0x7F);
    Packable<T>::pack(*value, out);
  } else {
    write_run(out, count, *value);
  }
}

// Appends the bytes verbatim and returns their length; nothing for an absent value.
inline std::size_t append_bytes(ByteVec& out, std::optional<Bytes> bytes) {
  if (!bytes) return 0;
  write_bytes(out, *bytes);
  return bytes->size();
}

}  // namespace strata
