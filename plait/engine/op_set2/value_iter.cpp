/*
 * Decodes row values by pairing a metadata iterator with an iterator over the value bytes. Each
 * metadata entry gives its value's byte length, and the metadata's running weight gives the byte
 * offset. Reads and skips must therefore move both iterators by matching amounts, or every later
 * value would be cut from the wrong bytes.
 */
#include "plait/engine/op_set2/value_iter.h"

#include <vector>

#include "plait/engine/op_set2/next_item.h"
#include "strata/check.h"

namespace plait::op_set2 {

ValueIter::ValueIter(const Columns& cols, std::uint64_t start, std::uint64_t end)
    : meta_(cols.value_meta.iter_range(start, end)),
      raw_(cols.value.iter_range(cols.value_meta.acc_before(start), cols.value.len())) {}

strata::expected<ScalarValue, ReadOpError> ValueIter::try_next() { return read(false); }

strata::expected<ScalarValue, ReadOpError> ValueIter::try_next_view() { return read(true); }

strata::expected<ScalarValue, ReadOpError> ValueIter::read(bool view) {
  using K = ReadOpError::Kind;
  MetaColumn::Item meta;
  if (!next_item(meta_, meta) || !meta) return strata::unexpected(ReadOpError::missing("value_meta"));
  const std::uint64_t len = meta->word < 16 ? 0 : meta->length();
  // A value's bytes lie in one slab, so they are read as one view when each byte follows the
  // one before; otherwise they are gathered.
  const std::uint8_t* first = nullptr;
  bool contiguous = true;
  std::vector<std::uint8_t> raw;
  std::uint64_t i = 0;
  if (len > 0) {
    // When this succeeds, i = len and the loop below does nothing. Otherwise the loop starts at
    // byte 0, relying on raw_ not having moved.
    if (const auto bytes = raw_.next_bytes(len)) {
      first = bytes->data();
      i = len;
    }
  }
  for (; i < len; ++i) {
    auto b = raw_.next();
    if (!b || !*b || (*b)->size() != 1)
      return strata::unexpected(ReadOpError{K::ReadValue, "attempted to read past end of data"});
    const std::uint8_t* at = (*b)->data();
    if (i == 0) first = at;
    // If bytes 0 to 2 adjoin and byte 3 lies elsewhere, the first three are copied to raw here,
    // and byte 3 and its followers are appended below.
    if (contiguous && at != first + i) {
      contiguous = false;
      raw.assign(first, first + i);
    }
    if (!contiguous) raw.push_back(*at);
  }
  auto value = [&] {
    // Gathered bytes have no single place in the column to view, so the value is built from raw
    // even when a view was asked for.
    if (!contiguous) return ScalarValue::from_raw(*meta, std::move(raw));
    const std::span<const std::uint8_t> bytes(first, static_cast<std::size_t>(len));
    if (view) return ScalarValue::from_raw_view(*meta, bytes);
    return ScalarValue::from_raw(*meta, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }();
  if (!value) return strata::unexpected(ReadOpError{K::InvalidValue, std::string(message(value.error()))});
  return std::move(*value);
}

std::optional<ScalarValue> ValueIter::next() {
  auto value = try_next();
  if (!value) return std::nullopt;
  return std::move(*value);
}

void ValueIter::skip(std::uint64_t n) {
  if (n == 0) return;
  const auto before = meta_.acc();
  meta_.nth(n - 1);
  // Skipping values of 3, 0 and 5 bytes raises the weight by 8, and nth(7) consumes those 8 bytes.
  const auto bytes = meta_.acc() - before;
  if (bytes > 0) raw_.nth(bytes - 1);
}

std::optional<ScalarValue> ValueIter::nth(std::uint64_t n) {
  skip(n);
  return next();
}

std::optional<ScalarValue> ValueIter::shift_next(std::uint64_t start, std::uint64_t end) {
  STRATA_CHECK(start >= meta_.pos, "range.start >= self.pos");
  meta_.max = end;
  if (start >= end) return std::nullopt;
  return nth(start - meta_.pos);
}

}  // namespace plait::op_set2
