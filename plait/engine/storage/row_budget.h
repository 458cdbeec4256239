#pragma once
// RowBudget: how many rows (ops, successor entries, changes, dependencies) the chunks of one
// input may claim between them. A run lets a few bytes stand for any number of equal rows, and
// every row read costs time and memory, so an input may claim only a fixed allowance, a few
// rows per byte its chunks hold (compressed ones as they inflate: repetitive text deflates
// far), and as many rows again as the document already holds (a change may remove every
// element there is). A document may hold long runs of rows without bytes of their own (a list
// of nulls), and its rows cost far less to load than changes cost to apply, so an input with a
// document gets a larger allowance, once. Edits as people make them stay far below it; only
// input built to claim more than it holds meets the bound.

#include <cstdint>
#include <limits>

namespace plait::storage {

class RowBudget {
 public:
  static constexpr std::uint64_t kAllowance = 1u << 16;
  static constexpr std::uint64_t kDocumentAllowance = 1u << 20;
  static constexpr std::uint64_t kRowsPerByte = 8;

  explicit RowBudget(std::uint64_t held_rows) { add(kAllowance, held_rows); }
  // The budget of one chunk of that many bytes, taken alone.
  static RowBudget for_chunk(std::uint64_t bytes) {
    RowBudget b(0);
    b.credit(bytes);
    return b;
  }

  // Adds what a chunk of that many bytes may claim.
  void credit(std::uint64_t bytes) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    add(bytes > kMax / kRowsPerByte ? kMax : kRowsPerByte * bytes, 0);
  }
  // Raises the allowance to a document's, the first time.
  void allow_document() {
    if (document_) return;
    document_ = true;
    add(kDocumentAllowance - kAllowance, 0);
  }

  std::uint64_t left() const { return left_; }
  // Takes n rows; false, taking nothing, when fewer are left.
  bool take(std::uint64_t n) {
    if (n > left_) return false;
    left_ -= n;
    return true;
  }

 private:
  void add(std::uint64_t a, std::uint64_t b) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t n : {a, b}) left_ = n > kMax - left_ ? kMax : left_ + n;
  }

  std::uint64_t left_ = 0;
  bool document_ = false;
};

}  // namespace plait::storage
