/*
 * Turns a stream of values and nulls into runs with a small state machine. append_value() and
 * append_null() either extend the pending run or write it and start another; state_ tells which of
 * current_, count_ and literal_ describe that run. Bytes go through out() to the owned or the
 * borrowed vector, and written_ adds them up. finish() has to come before take(), or the pending
 * run is lacking.
 */
#include "plait/engine/columnar/rle_encoder.h"

namespace plait::encoding {

std::size_t write_string_value(std::vector<std::uint8_t>& out, const std::string& s) {
  const std::size_t n = write_uleb128(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
  return n + s.size();
}

template <class T>
void RleEncoder<T>::put_value(const T& v) {
  if constexpr (std::is_same_v<T, std::uint64_t>) written_ += write_uleb128(out(), v);
  else if constexpr (std::is_same_v<T, std::int64_t>) written_ += write_sleb128(out(), v);
  else written_ += write_string_value(out(), v);
}

template <class T>
void RleEncoder<T>::flush_nulls(std::uint64_t n) {
  // A zero count marks nulls and their number follows: three nulls become the bytes 0 and 3.
  out().push_back(0);
  written_ += 1 + write_uleb128(out(), n);
}

template <class T>
void RleEncoder<T>::flush_repeat(const T& v, std::uint64_t n) {
  written_ += write_sleb128(out(), static_cast<std::int64_t>(n));
  put_value(v);
}

template <class T>
void RleEncoder<T>::flush_literal(bool with_last) {
  const std::uint64_t n = literal_.size() + (with_last ? 1 : 0);
  // The negated count marks a literal run. With 1 and 2 in literal_ and 3 in current_, the header
  // is -3 if current_ belongs to the run and -2 if it does not.
  written_ += write_sleb128(out(), -static_cast<std::int64_t>(n));
  for (const T& v : literal_) put_value(v);
  if (with_last) put_value(current_);
  literal_.clear();
}

template <class T>
void RleEncoder<T>::append_value(const T& v) {
  switch (state_) {
    case State::Empty:
      break;
    case State::LeadingNulls:
    case State::Nulls:
      // Once a value arrives, the column is no longer nulls only, so leading nulls are written
      // like later ones.
      flush_nulls(count_);
      break;
    case State::LoneValue:
      if (current_ == v) {
        state_ = State::Repeat;
        count_ = 2;
      } else {
        literal_.push_back(std::move(current_));
        current_ = v;
        state_ = State::Literal;
      }
      return;
    case State::Repeat:
      if (current_ == v) {
        ++count_;
        return;
      }
      flush_repeat(current_, count_);
      break;
    case State::Literal:
      if (current_ == v) {
        // The last literal equals v, so it leaves the literal run and opens a repeat: 1, 2, 3, 3
        // becomes the literals 1, 2 and then 3 twice. literal_ holds at least one value in this
        // state, so the run written here is not empty.
        flush_literal(false);
        state_ = State::Repeat;
        count_ = 2;
      } else {
        literal_.push_back(std::move(current_));
        current_ = v;
      }
      return;
  }
  // Reached only when no run is pending any more: there was none, or it has just been written.
  current_ = v;
  state_ = State::LoneValue;
}

template <class T>
void RleEncoder<T>::append_null() {
  switch (state_) {
    case State::Empty:
      state_ = State::LeadingNulls;
      count_ = 1;
      return;
    case State::LeadingNulls:
    case State::Nulls:
      ++count_;
      return;
    case State::LoneValue:
    case State::Repeat:
    case State::Literal:
      flush_values();
      break;
  }
  state_ = State::Nulls;
  count_ = 1;
}

// Leaves state_ as it was; both callers set the next state themselves.
template <class T>
void RleEncoder<T>::flush_values() {
  if (state_ == State::LoneValue) {
    written_ += write_sleb128(out(), -1);
    put_value(current_);
  } else if (state_ == State::Repeat) {
    flush_repeat(current_, count_);
  } else if (state_ == State::Literal) {
    flush_literal(true);
  }
}

template <class T>
std::size_t RleEncoder<T>::finish() {
  switch (state_) {
    case State::Empty:
    case State::LeadingNulls:
      // No value followed these nulls, so they are dropped and add no bytes.
      break;
    case State::Nulls:
      flush_nulls(count_);
      break;
    case State::LoneValue:
    case State::Repeat:
    case State::Literal:
      flush_values();
      break;
  }
  state_ = State::Empty;
  count_ = 0;
  return written_;
}

template class RleEncoder<std::uint64_t>;
template class RleEncoder<std::int64_t>;
template class RleEncoder<std::string>;

}  // namespace plait::encoding
