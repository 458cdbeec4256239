#pragma once
// The one way the column storage stops on a broken internal invariant. Stored bytes never reach
// a check: they are validated on load and rejected with a PackError instead.

namespace strata {

[[noreturn]] void check_failed(const char* text, const char* file, int line);

}  // namespace strata

// Stops the process with "assertion failed: <text>" when cond does not hold.
#define STRATA_CHECK(cond, text)                               \
  do {                                                         \
    if (!(cond)) ::strata::check_failed((text), __FILE__, __LINE__); \
  } while (0)
