#pragma once
// wrappedErrors: the one rule by which a bridge error leaves the document interface: each bridge
// error type reaches the caller inside the interface error of the same name.

#include <type_traits>
#include <utility>

#include "plait/decode_sync_state_error.h"
#include "plait/doc_error.h"
#include "plait/load_error.h"
#include "plait/receive_sync_error.h"
#include "strata/expected.h"

namespace inkslate::plait {

inline DocError wrapError(bridge::DocError e) { return {std::move(e)}; }
inline LoadError wrapError(bridge::LoadError e) { return {std::move(e)}; }
inline ReceiveSyncError wrapError(bridge::ReceiveSyncError e) { return {std::move(e)}; }
inline DecodeSyncStateError wrapError(bridge::DecodeSyncStateError e) { return {std::move(e)}; }

// The bridge's result with its error wrapped.
template <class T, class E>
auto wrappedErrors(strata::expected<T, E>&& result)
    -> strata::expected<T, decltype(wrapError(std::declval<E>()))> {
  if (!result) return strata::unexpected(wrapError(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace inkslate::plait
