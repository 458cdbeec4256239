#pragma once
// advise_huge_pages: asks that a large room, reserved and not yet written, be backed by huge
// pages. A load fills rooms of many megabytes once; in small pages every one of their pages
// cost a fault of its own, and the faults weighed more than the filling. Only the whole huge
// pages inside the room are asked for; elsewhere, or for a small room, nothing changes.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plait::storage {

inline void advise_huge_pages([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(at) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(kHuge - 1);
  // Below a few huge pages the split of the mapping is not worth it.
  if (end <= begin || end - begin < 2 * kHuge) return;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace plait::storage
