#pragma once
// Run-length encoder of unsigned, signed and string columns. Runs are appended as soon as they
// end; only the pending run is held. A column of nulls only encodes as nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/storage/leb128.h"

namespace plait::encoding {

template <class T>
class RleEncoder {
 public:
  // Writes into its own vector (take() hands it over) ...
  RleEncoder() = default;
  // ... or appends to the caller's.
  explicit RleEncoder(std::vector<std::uint8_t>& out) : borrowed_(&out) {}

  void append_value(const T& v);
  void append_null();
  void append(const std::optional<T>& v) {
    if (v) append_value(*v);
    else append_null();
  }
  // Writes the pending run; answers the bytes written over the encoder's life.
  std::size_t finish();
  std::vector<std::uint8_t> take() { return std::move(owned_); }
  std::size_t written() const { return written_; }

 private:
  enum class State { Empty, LeadingNulls, Nulls, LoneValue, Repeat, Literal };

  std::vector<std::uint8_t>& out() { return borrowed_ ? *borrowed_ : owned_; }
  void put_value(const T& v);
  void flush_nulls(std::uint64_t n);
  void flush_repeat(const T& v, std::uint64_t n);
  void flush_literal(bool with_last);
  // Writes the pending lone value, repeat or literal run.
  void flush_values();

  std::vector<std::uint8_t>* borrowed_ = nullptr;
  std::vector<std::uint8_t> owned_;
  std::size_t written_ = 0;
  State state_ = State::Empty;
  std::uint64_t count_ = 0;  // nulls or repeats
  T current_{};              // lone, repeated or last literal value
  std::vector<T> literal_;   // earlier values of a literal run
};

extern template class RleEncoder<std::uint64_t>;
extern template class RleEncoder<std::int64_t>;
extern template class RleEncoder<std::string>;

// The form of a string inside a run-length column: its byte length, then its bytes.
std::size_t write_string_value(std::vector<std::uint8_t>& out, const std::string& s);

}  // namespace plait::encoding
