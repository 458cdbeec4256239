/*
 * Sets glibc's mmap threshold through mallopt, with a mutex-guarded count of live Raised objects
 * deciding when it changes.
 */
#include "sync/engine/MappingThreshold.h"

#include <malloc.h>

#include <mutex>

namespace inkslate {

namespace {

std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
}
int raises = 0;

}  // namespace

void MappingThreshold::holdLow() {
    const std::lock_guard lock(guard());
    if (raises == 0) mallopt(M_MMAP_THRESHOLD, static_cast<int>(held));
}

MappingThreshold::Raised::Raised() {
    const std::lock_guard lock(guard());
    // Only the first of overlapping raises sets it; the last to end puts `held` back.
    if (raises++ == 0) mallopt(M_MMAP_THRESHOLD, static_cast<int>(raised));
}

MappingThreshold::Raised::~Raised() {
    const std::lock_guard lock(guard());
    if (--raises == 0) mallopt(M_MMAP_THRESHOLD, static_cast<int>(held));
}

}  // namespace inkslate
