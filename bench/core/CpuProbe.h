#pragma once

#include <ctime>

// CPU time of the whole process, every thread included: on a shared machine the wall time of
// work spread over threads depends on who else runs, the CPU time it costs much less.
namespace inkslate::bench {

inline double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace inkslate::bench
