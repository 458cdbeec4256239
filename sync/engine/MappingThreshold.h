#pragma once

#include <cstddef>

namespace inkslate {

// Where malloc puts large blocks. Blocks of 128 KiB and more are mapped on their own (glibc's
// starting threshold, held so that it does not rise with the largest block freed): a pass's
// megabyte copies of texts then go back to the system whole when freed, instead of being carved
// from the arenas amid small pieces that outlive them, whose pages no trim gives back.
// While a Raised lives, blocks up to 32 MiB come from the arenas: loading a document with
// appended changes copies slabs of megabytes thousands of times, and each mapped copy would
// fault in fresh pages. Any thread; raises may nest and overlap.
class MappingThreshold {
public:
    static constexpr std::size_t held = 128 * 1024;
    static constexpr std::size_t raised = 32 * 1024 * 1024;

    // Holds the threshold at `held` (unless a Raised lives).
    static void holdLow();

    class Raised {
    public:
        Raised();
        ~Raised();
        Raised(const Raised&) = delete;
        Raised& operator=(const Raised&) = delete;
    };
};

}  // namespace inkslate
