#pragma once

#include <cstddef>
#include <string>

namespace inkslate::test {

// A line of a writer's version and where it came from: the base line it started as (its index
// in the base), or the line the writer added (an id past the base's lines).
struct TrackedLine {
    std::size_t origin = 0;
    std::string text;
};

}  // namespace inkslate::test
