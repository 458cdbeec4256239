#pragma once
// RunDecoder: the items of encoded column bytes that are not held in a span tree (a chunk's
// columns before they become columns), one at a time. Unlike reads of a column's slabs, the
// bytes here come from outside: every decoding failure is answered as a PackError.

#include <cstdint>
#include "strata/expected.h"
#include <optional>

#include "strata/column_traits.h"
#include "strata/pack.h"
#include "strata/run.h"

namespace strata {

template <class C>
class RunDecoder {
 public:
  using K = ColumnTraits<C>;
  using Value = typename K::Value;
  using Item = std::optional<Value>;

  explicit RunDecoder(Bytes data) : data_(data) {}

  // The next item; nothing at the end of the bytes; the error of a malformed run. After an
  // error the decoder must not be used further.
  expected<std::optional<Item>, PackError> next() {
    while (!run_ || run_->count == 0) {
      auto decoded = cursor_.try_next(data_);
      if constexpr (K::kKind == CursorKind::Raw) {
        if (!decoded) return std::optional<Item>();
        run_ = std::move(decoded);
      } else {
        if (!decoded) return unexpected(decoded.error());
        if (!*decoded) return std::optional<Item>();
        run_ = std::move(**decoded);
      }
    }
    run_->count -= 1;
    return std::optional<Item>(K::item(cursor_, *run_));
  }

 private:
  C cursor_{};  // a delta cursor's running value starts at 0
  std::optional<typename K::Run> run_;
  Bytes data_;
};

}  // namespace strata
