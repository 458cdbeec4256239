#pragma once

#include <cstdint>
#include <vector>

#include "sync/client/IncomingChunk.h"

namespace inkslate {

// One page of a pull: the chunks in the service's order, and the service's latest sequence
// number and more-to-come flag exactly as it sent them.
struct PullPage {
    std::vector<IncomingChunk> chunks;
    std::int64_t latestSeq = 0;
    bool hasMore = false;
};

}  // namespace inkslate
