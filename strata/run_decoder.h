#pragma once
// RunDecoder: the items of encoded column bytes that are not held in a span tree (a chunk's
// columns before they become columns), one at a time. Unlike reads of a column's slabs, the
// bytes here come from outside: every decoding failure is answered as a PackError.

#include <cstdint>
#include "strata/expected.h"
#include <optional>
#include <type_traits>

#include "strata/actor_idx.h"
#include "strata/column_traits.h"
#include "strata/pack.h"
#include "strata/rle.h"
#include "strata/run.h"

namespace strata {

template <class C>
class RunDecoder {
 public:
  using K = ColumnTraits<C>;
  using Value = typename K::Value;
  using Item = std::optional<Value>;
  static constexpr bool kActors = std::is_same_v<Value, ActorIdx>;

  explicit RunDecoder(Bytes data) : data_(data) {}

  // Actor-index columns: every index is read whole (all 64 bits) and must lie below the
  // number of actors.
  RunDecoder(Bytes data, std::uint64_t actors)
    requires kActors
      : actors_(actors), data_(data) {}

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
        if constexpr (kActors) {
          const auto& wide = (*decoded)->value;
          if (wide && *wide >= actors_) {
            return unexpected(PackError::actor_index_out_of_range(*wide, actors_));
          }
        }
        run_ = std::move(**decoded);
      }
    }
    run_->count -= 1;
    if constexpr (kActors) {
      if (!run_->value) return std::optional<Item>(Item());
      return std::optional<Item>(ActorIdx{static_cast<std::uint32_t>(*run_->value)});
    } else {
      return std::optional<Item>(K::item(cursor_, *run_));
    }
  }

 private:
  // Actor indexes are decoded as the unsigned numbers they are stored as, so that no index
  // passes as its low 32 bits.
  using Cursor = std::conditional_t<kActors, RleCursor<C::kSlabBytes, std::uint64_t>, C>;
  using DecodedRun = std::conditional_t<kActors, Run<std::uint64_t>, typename K::Run>;

  std::uint64_t actors_ = std::uint64_t{1} << 32;
  Cursor cursor_{};  // a delta cursor's running value starts at 0
  std::optional<DecodedRun> run_;
  Bytes data_;
};

}  // namespace strata
