#include "strata/slab.h"

#include "strata/check.h"

namespace strata {

Slab::Slab(ByteVec bytes, std::size_t len, Acc acc, std::int64_t abs)
    : data_(std::make_shared<ByteVec>(std::move(bytes))), len_(len), acc_(acc), abs_(abs) {}

Bytes Slab::index(std::size_t start, std::size_t end) const {
  STRATA_CHECK(start <= end && end <= byte_len(), "slab range within its bytes");
  return bytes().subspan(start, end - start);
}

}  // namespace strata
