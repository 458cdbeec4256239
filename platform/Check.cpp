/*
 * Reports a broken invariant on stderr, flushing it before abort ends the process without
 * returning.
 */
#include "platform/Check.h"

#include <cstdio>
#include <cstdlib>

namespace inkslate {

void checkFailed(const char* text, const char* file, int line) {
    std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", text, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace inkslate
