/*
 * Reads, writes and recodes a column directory, which stores a spec and a length per column but no
 * offsets. Offsets come from adding up the lengths, so the columns must lie back to back in
 * directory order. Compressing and decompressing walk the columns in that order, append their
 * bytes to the caller's buffer and build a new directory for what was appended. The source
 * directory and its data stay as they were.
 */
#include "plait/engine/storage/raw_columns.h"

#include <limits>

#include "plait/engine/storage/deflate.h"
#include "strata/check.h"

namespace plait::storage {

std::string RawColumnsError::to_string() const {
  switch (kind_) {
    case Kind::NotInNormalOrder:
      return "columns were not in normalized order";
    case Kind::Leb128:
      return std::string(leb128::to_string(leb_));
    case Kind::Deflate:
      return text_;
  }
  return {};
}

parse::ParseResult<RawColumns, RawColumnsError> RawColumns::parse(parse::Input in) {
  auto wrap = [](leb128::Error e) { return RawColumnsError::leb128(e); };
  auto count = leb128_u64(in);
  if (!count) return parse::lift<RawColumnsError>(count, wrap);
  parse::Input rest = count->rest;
  std::vector<RawColumn> cols;
  std::size_t offset = 0;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto spec = leb128_u32(rest);
    if (!spec) return parse::lift<RawColumnsError>(spec, wrap);
    auto len = leb128_u64(spec->rest);
    if (!len) return parse::lift<RawColumnsError>(len, wrap);
    rest = len->rest;
    // The sum saturates instead of wrapping, so a range never ends before it starts. Lengths 3 and
    // 5 give the ranges 0 to 3 and 3 to 8, while a huge length gives an end that total_len reports
    // as the maximum.
    const std::size_t end = len->value > std::numeric_limits<std::size_t>::max() - offset
                                ? std::numeric_limits<std::size_t>::max()
                                : offset + static_cast<std::size_t>(len->value);
    // Every entry took at least two input bytes, so the vector stays within what the input backs.
    cols.push_back(RawColumn{ColumnSpec{spec->value}, ByteRange{offset, end}});
    offset = end;
  }
  // Normalized specs are compared so that a column's DEFLATE flag can't change its place. Equal
  // neighbours pass.
  for (std::size_t i = 1; i < cols.size(); ++i)
    if (cols[i].spec.normalized() < cols[i - 1].spec.normalized())
      return parse::fail(RawColumnsError::not_in_normal_order());
  return parse::Parsed<RawColumns>{rest, RawColumns(std::move(cols))};
}

std::size_t RawColumns::write(std::vector<std::uint8_t>& out) const {
  std::size_t n = write_uleb128(out, columns_.size());
  for (const auto& c : columns_) {
    n += write_uleb128(out, c.spec.word);
    n += write_uleb128(out, c.data.len());
  }
  return n;
}

bool RawColumns::is_compressed() const {
  for (const auto& c : columns_)
    if (c.spec.deflate()) return true;
  return false;
}

// The last end equals the sum because the ranges start at 0 and leave no gaps.
std::size_t RawColumns::total_len() const { return columns_.empty() ? 0 : columns_.back().data.end; }

RawColumns RawColumns::compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                                std::size_t threshold) const {
  // The buffer may already hold other bytes; ranges are counted from here, not from its start.
  const std::size_t base = out.size();
  std::vector<RawColumn> cols;
  for (const auto& c : columns_) {
    // The directory was read apart from its data, so a range is checked before it is used to cut
    // the span.
    STRATA_CHECK(c.data.end <= data.size(), "column inside its data");
    const auto bytes = data.subspan(c.data.start, c.data.len());
    const std::size_t start = out.size() - base;
    ColumnSpec spec = c.spec;
    // With a threshold of 256, a column of 255 bytes is copied and one of 256 is deflated. A
    // column already flagged is copied with its flag, as deflating it again would need two
    // inflations to undo.
    if (bytes.size() < threshold || spec.deflate()) {
      out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
      deflate_raw(bytes, out);
      spec = spec.with_deflate();
    }
    cols.push_back(RawColumn{spec, ByteRange{start, out.size() - base}});
  }
  return RawColumns(std::move(cols));
}

strata::expected<RawColumns, RawColumnsError> RawColumns::decompress(
    std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const {
  const std::size_t base = out.size();
  std::vector<RawColumn> cols;
  for (const auto& c : columns_) {
    STRATA_CHECK(c.data.end <= data.size(), "column inside its data");
    const auto bytes = data.subspan(c.data.start, c.data.len());
    const std::size_t start = out.size() - base;
    ColumnSpec spec = c.spec;
    if (spec.deflate()) {
      // The ceiling counts every column of the body together.
      const std::size_t used = out.size() - base;
      // Plain columns count as used too and may pass the ceiling by themselves, so the subtraction
      // is guarded against wrapping below zero.
      auto error = inflate_raw(bytes, out, used >= kMaxInflatedBytes ? 0 : kMaxInflatedBytes - used);
      if (error) {
        // Drops the columns appended so far, leaving the caller's buffer at its former length.
        out.resize(base);
        return strata::unexpected(RawColumnsError::deflate(*error));
      }
      // The bytes are plain now; a flag left on would have them inflated a second time.
      spec = spec.normalized();
    } else {
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    cols.push_back(RawColumn{spec, ByteRange{start, out.size() - base}});
  }
  return RawColumns(std::move(cols));
}

}  // namespace plait::storage
