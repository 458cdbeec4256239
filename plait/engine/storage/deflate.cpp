/*
 * Both functions append to the caller's vector and leave its earlier contents alone. Deflating
 * sizes the output for the worst case and compresses in one call, while inflating goes round by
 * round through a fixed stack buffer because the final size is not known. A zlib failure while
 * compressing breaks a check; while inflating it comes back as text, with the vector cut to its
 * old length.
 */
#include "plait/engine/storage/deflate.h"

#include <zlib.h>

#include "strata/check.h"

namespace plait::storage {

void deflate_raw(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  z_stream z{};
  STRATA_CHECK(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK,
               "deflate init");
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  const std::size_t start = out.size();
  out.resize(start + deflateBound(&z, static_cast<uLong>(bytes.size())));
  // Taken after the resize, which may move the vector's storage.
  z.next_out = out.data() + start;
  z.avail_out = static_cast<uInt>(out.size() - start);
  const int rc = deflate(&z, Z_FINISH);
  STRATA_CHECK(rc == Z_STREAM_END, "deflate finishes in one call");
  out.resize(start + z.total_out);
  deflateEnd(&z);
}

std::optional<std::string> inflate_raw(std::span<const std::uint8_t> bytes,
                                                std::vector<std::uint8_t>& out,
                                                std::size_t ceiling) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::string("inflate init failed");
  const std::size_t start = out.size();
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  std::uint8_t buf[16384];
  std::string error;
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - z.avail_out;
    // Tested before the append, so out never grows past the ceiling: with a ceiling of 20000, a
    // full first round of 16384 bytes leaves room for 3616 more, and 3617 fail.
    if (out.size() - start + got > ceiling) {
      error = "inflated data exceeds the limit";
      break;
    }
    out.insert(out.end(), buf, buf + got);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      error = "unexpected end of file";
      break;
    }
    error = z.msg ? z.msg : "invalid deflate stream";
    break;
  }
  inflateEnd(&z);
  if (!error.empty()) {
    out.resize(start);
    return error;
  }
  return std::nullopt;
}

}  // namespace plait::storage
