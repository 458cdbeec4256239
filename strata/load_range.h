#pragma once
// The values a load of a stored unsigned or delta column accepts. Op columns hold 32-bit
// counters; change metadata (seq, max_op, time) holds 64-bit numbers.

namespace strata {

enum class LoadRange {
  // Unsigned: 0 .. 2^32-1. Delta: values up to 2^32-1 (negative ones too), differences up to
  // 2^32-1, a running value that never leaves 64 bits.
  Counter,
  // As Counter, and no value below 0: op ids, keys and successors.
  NonNegativeCounter,
  // Every 64-bit value; a delta column's running value wraps both ways, as its writer wraps,
  // so whatever was written loads back.
  Any64,
};

}  // namespace strata
