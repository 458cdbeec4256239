/*
 * Reports a failed check on stderr and aborts, so callers never regain control.
 */
#include "strata/check.h"

#include <cstdio>
#include <cstdlib>

namespace strata {

void check_failed(const char* text, const char* file, int line) {
  std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", text, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace strata
