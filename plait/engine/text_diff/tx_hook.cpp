#include "plait/engine/text_diff/tx_hook.h"

#include <string>

#include "plait/engine/transaction/transaction_inner.h"
#include "strata/check.h"

namespace plait::text_diff {

TxHook::TxHook(Plait& doc, transaction::TransactionInner& tx, patches::PatchLog& log, const ExId& obj,
               const Units& old_units, const Units& new_units, TextEncoding encoding, std::size_t start,
               std::vector<std::size_t> old_widths)
    : doc_(doc),
      tx_(tx),
      log_(log),
      obj_(obj),
      old_(old_units),
      new_(new_units),
      encoding_(encoding),
      pos_(start),
      old_widths_(std::move(old_widths)) {
  STRATA_CHECK(old_widths_.empty() || old_widths_.size() == old_.size(), "one width per old unit");
}

std::size_t TxHook::width_of(const Units& units, std::size_t from, std::size_t len) const {
  STRATA_CHECK(from <= units.size() && len <= units.size() - from, "diff units beyond their sequence");
  // A unit is one cluster, so in clusters each counts one.
  if (encoding_ == TextEncoding::GraphemeCluster) return len;
  std::size_t n = 0;
  for (std::size_t i = from; i < from + len; ++i) n += width(encoding_, units[i]);
  return n;
}

std::size_t TxHook::old_width(std::size_t from, std::size_t len) const {
  if (old_widths_.empty()) return width_of(old_, from, len);
  STRATA_CHECK(from <= old_.size() && len <= old_.size() - from, "diff units beyond their sequence");
  std::size_t n = 0;
  for (std::size_t i = from; i < from + len; ++i) n += old_widths_[i];
  return n;
}

DiffResult TxHook::equal(std::size_t old_index, std::size_t, std::size_t len) {
  pos_ += old_width(old_index, len);
  return {};
}

DiffResult TxHook::remove(std::size_t old_index, std::size_t old_len, std::size_t) {
  const std::size_t count = old_width(old_index, old_len);
  return tx_.splice_text(doc_, log_, obj_, pos_, static_cast<std::ptrdiff_t>(count), std::string_view());
}

DiffResult TxHook::insert(std::size_t, std::size_t new_index, std::size_t new_len) {
  STRATA_CHECK(new_index <= new_.size() && new_len <= new_.size() - new_index, "diff units beyond their sequence");
  std::string text;
  for (std::size_t i = new_index; i < new_index + new_len; ++i) text += new_[i];
  if (auto done = tx_.splice_text(doc_, log_, obj_, pos_, 0, text); !done) return done;
  pos_ += encoding_ == TextEncoding::GraphemeCluster ? new_len : width(encoding_, text);
  return {};
}

}  // namespace plait::text_diff
