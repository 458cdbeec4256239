/*
 * Bounds-checks a byte range, then cuts it from the slab's bytes.
 */
#include "strata/slab.h"

#include "strata/check.h"

namespace strata {

Bytes Slab::index(std::size_t start, std::size_t end) const {
  // Were start past end, the unsigned end - start below would wrap.
  STRATA_CHECK(start <= end && end <= byte_len(), "slab range within its bytes");
  return bytes().subspan(start, end - start);
}

}  // namespace strata
