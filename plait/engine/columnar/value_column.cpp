/*
 * Stores scalars as two parallel streams, run-length metadata words and the raw bytes they
 * describe, and reads them back. ValueEncoder appends to both; ValueIter takes from raw_ just the
 * bytes a word announces, so meta_ and raw_ have to advance together or later values are read from
 * the wrong place. ValueRange::splice() combines the two, decoding an old pair and encoding a new
 * one.
 */
#include "plait/engine/columnar/value_column.h"

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "strata/check.h"

namespace plait {

namespace {
// Both value_meta_of() and the appending functions convert through here, so a word computed
// without writing agrees with the word that is stored.
op_set2::ScalarValue stored_form(const ScalarValue& v) {
  if (v.is(ScalarKind::Counter)) return op_set2::ScalarValue::counter(v.as_counter().start);
  return op_set2::ScalarValue::from_public(v);
}
}  // namespace

std::uint64_t value_meta_of(const ScalarValue& v) { return stored_form(v).meta().word; }

std::uint64_t append_raw_value(const ScalarValue& v, std::vector<std::uint8_t>& raw) {
  return append_raw_value(stored_form(v), raw);
}

std::uint64_t append_raw_value(const op_set2::ScalarValue& v, std::vector<std::uint8_t>& raw) {
  v.encode_raw(raw);
  return v.meta().word;
}

void ValueEncoder::append_value(const ScalarValue& v) { append_value(stored_form(v)); }

void ValueEncoder::append_value(const op_set2::ScalarValue& v) { meta_.append_value(append_raw_value(v, raw_)); }

ValueRange ValueEncoder::finish(std::vector<std::uint8_t>& out) {
  // With start_ set, the metadata has been going into out since construction, so the range begins
  // there and not at the current end.
  const std::size_t start = start_.value_or(out.size());
  // Writes the pending run, which must happen before take() and before out.size() is read as the
  // boundary.
  meta_.finish();
  if (!start_) {
    const auto meta = meta_.take();
    out.insert(out.end(), meta.begin(), meta.end());
  }
  // The metadata is complete in out by now, whichever constructor was used. If out held 10 bytes
  // before 4 of metadata and 6 raw ones, the ranges are 10 to 14 and 14 to 20.
  const std::size_t mid = out.size();
  out.insert(out.end(), raw_.begin(), raw_.end());
  return ValueRange{{start, mid}, {mid, out.size()}};
}

ValueRange ValueRange::splice(std::span<const std::uint8_t> data,
                              std::pair<std::size_t, std::size_t> replace,
                              std::span<const std::optional<ScalarValue>> values,
                              std::vector<std::uint8_t>& out) const {
  // This encoder keeps its own buffers, so out is untouched until finish(). Encoding all items
  // anew also lets equal metadata words merge into one run across the edges of the replaced part.
  ValueEncoder enc;
  column_range::ValueIter old(data, *this);
  std::size_t index = 0;
  // index counts old items and lives on between the calls, so each call resumes where the one
  // before stopped. For replace 2 to 4 of six items, items 0 and 1 are copied, the new values
  // added, 2 and 3 decoded only to get past their bytes, and 4 and 5 copied. An old column that
  // ends early just ends the copying.
  auto copy_until = [&](std::size_t end, bool keep) {
    while (index < end) {
      auto v = old.next();
      STRATA_CHECK(v.has_value(), "value column written by the engine decodes");
      if (!*v) return;
      if (keep) enc.append_value(**v);
      ++index;
    }
  };
  copy_until(replace.first, true);
  for (const auto& v : values) enc.append_value(v ? *v : ScalarValue::null());
  copy_until(replace.second, false);
  copy_until(SIZE_MAX, true);
  return enc.finish(out);
}

namespace column_range {

// Both ranges must lie inside data, as subspan() does not check its bounds.
ValueIter::ValueIter(std::span<const std::uint8_t> data, ValueRange range)
    : meta_(data.subspan(range.meta.start, range.meta.len())),
      raw_(data.subspan(range.raw.start, range.raw.len())) {}

namespace {

// The next value as the column stores it (its word and raw bytes) and decoded, checked;
// nothing once the metadata ends.
struct ReadValue {
  strata::ValueMeta meta;
  std::span<const std::uint8_t> bytes;
  op_set2::ScalarValue value;
};

strata::expected<std::optional<ReadValue>, DecodeColumnError> read_value(encoding::RleDecoder<std::uint64_t>& metas,
                                                                         encoding::RawDecoder& raw) {
  // The result has three layers: an error, the end of the column, and a null item. The last is an
  // error here, because each value needs a metadata word.
  auto item = metas.next();
  if (!item) return strata::unexpected(DecodeColumnError::decode_raw("meta", item.error()));
  if (!*item) return std::nullopt;
  if (!**item) return strata::unexpected(DecodeColumnError::unexpected_null("meta"));
  const strata::ValueMeta meta{***item};
  std::span<const std::uint8_t> bytes;
  // Only type codes above 2 take raw bytes; for the others decode() gets an empty span and raw
  // stays where it is.
  if (meta.type_code() > 2) {
    // Lengths past the bytes left are refused before anything is read.
    if (meta.length() > raw.rest().size())
      return strata::unexpected(
          DecodeColumnError::invalid_value("value", "trying to read past end"));
    // The length check above ensures that this read succeeds, so its result is used without a
    // test.
    bytes = *raw.read_bytes(static_cast<std::size_t>(meta.length()));
  }
  auto decoded = op_set2::ScalarValue::decode(meta, bytes);
  if (!decoded) return strata::unexpected(DecodeColumnError::invalid_value("value", decoded.error()));
  return ReadValue{meta, bytes, std::move(*decoded)};
}

}  // namespace

ValueIter::Next ValueIter::next() {
  auto v = read_value(meta_, raw_);
  if (!v) return strata::unexpected(std::move(v.error()));
  if (!*v) return std::optional<ScalarValue>();
  return std::optional<ScalarValue>((*v)->value.to_public());
}

strata::expected<std::optional<ValueIter::Stored>, DecodeColumnError> ValueIter::next_stored() {
  auto v = read_value(meta_, raw_);
  if (!v) return strata::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  return Stored{(*v)->meta, (*v)->value.kind(), (*v)->bytes};
}

namespace {

constexpr std::uint8_t kStrCode = 6;

}  // namespace

// Reports no errors. At the column's end, a decoding error or a value that does not qualify, it
// stops with both streams still before that item, so a following next() meets it.
std::uint64_t ValueIter::take_characters(std::uint64_t max, std::vector<std::uint8_t>& text,
                                         std::vector<std::uint32_t>& ends) {
  // The entries of ends are 32 bits wide, so text may not grow beyond what they can express.
  constexpr std::uint64_t kLargestEnd = 0xFFFFFFFFull;
  std::uint64_t taken = 0;
  // The length of a string of one code point the metadata word holds, else 0.
  const auto character = [&](std::uint64_t word) -> std::size_t {
    const strata::ValueMeta meta{word};
    if (meta.type_code() != kStrCode || meta.length() == 0 || meta.length() > 4) return 0;
    const auto len = static_cast<std::size_t>(meta.length());
    if (len > raw_.rest().size() || text.size() + len > kLargestEnd) return 0;
    // The first byte must announce the same length as the word. The string "ab" has length 2, but
    // its first byte announces 1, so it is refused.
    return utf8_sequence_length(raw_.rest().front()) == len ? len : 0;
  };
  const auto take = [&](std::size_t len) {
    const auto bytes = *raw_.read_bytes(len);
    text.insert(text.end(), bytes.begin(), bytes.end());
    ends.push_back(static_cast<std::uint32_t>(text.size()));
    ++taken;
  };
  while (taken < max) {
    // Inside a run of one word (a stretch of characters of one width): no word to decode.
    if (const auto* same = meta_.repeating(); same && *same) {
      const std::uint64_t n = std::min(max - taken, meta_.repeats_left());
      std::uint64_t k = 0;
      for (std::size_t len; k < n && (len = character(**same)) != 0; ++k) take(len);
      // Takes the words of the accepted values in one step. With 5 repeats wanted and the third
      // value refused, k is 2, and the third word remains unread along with its bytes.
      meta_.pass_repeated(k);
      // A smaller k means a value was refused. Otherwise the run or max is used up, and the loop
      // condition decides.
      if (k < n) break;
      continue;
    }
    // Looks ahead on a copy, which is cheap because the decoder only borrows its bytes. meta_
    // takes over the copy's position only once the value is accepted.
    encoding::RleDecoder<std::uint64_t> peek = meta_;
    auto item = peek.next();
    if (!item || !*item || !**item) break;
    const std::size_t len = character(***item);
    if (len == 0) break;
    meta_ = peek;
    take(len);
  }
  return taken;
}

strata::expected<std::optional<ValueIter::BytesOrOther>, DecodeColumnError> ValueIter::next_bytes() {
  constexpr std::uint8_t kBytesCode = 7;
  // Most often the same metadata as the row before (a document's empty extra bytes): it is
  // taken without a look ahead.
  if (const auto* same = meta_.repeating(); same && *same && strata::ValueMeta{**same}.type_code() == kBytesCode &&
                                            strata::ValueMeta{**same}.length() <= raw_.rest().size()) {
    const auto len = static_cast<std::size_t>(strata::ValueMeta{**same}.length());
    (void)meta_.next();
    return std::optional<BytesOrOther>(BytesOrOther{*raw_.read_bytes(len), false});
  }
  // Covers words outside a repeat, again on a copy. If the word is not for bytes or its length
  // does not fit, meta_ has not moved, and next() below reads the same item and answers any error.
  encoding::RleDecoder<std::uint64_t> peek = meta_;
  auto item = peek.next();
  if (item && *item && **item && strata::ValueMeta{***item}.type_code() == kBytesCode &&
      strata::ValueMeta{***item}.length() <= raw_.rest().size()) {
    meta_ = peek;
    return std::optional<BytesOrOther>(
        BytesOrOther{*raw_.read_bytes(static_cast<std::size_t>(strata::ValueMeta{***item}.length())), false});
  }
  auto v = next();
  if (!v) return strata::unexpected(std::move(v.error()));
  if (!*v) return std::optional<BytesOrOther>();
  // The decoded value is dropped; both streams already stand after it, so the caller cannot read
  // it again from this iterator.
  return std::optional<BytesOrOther>(BytesOrOther{{}, true});
}

}  // namespace column_range

// Turns the end of the column into an error and adds the column name to errors from next(). A
// stored Null scalar still counts as a value and is returned.
strata::expected<ScalarValue, DecodeColumnError> read_required_value(column_range::ValueIter& it,
                                                                     const std::string& name) {
  auto v = it.next();
  if (!v) return strata::unexpected(std::move(v.error()).in_column(name));
  if (!*v) return strata::unexpected(DecodeColumnError::unexpected_null(name));
  return std::move(**v);
}

}  // namespace plait
