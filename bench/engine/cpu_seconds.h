#pragma once
// Process CPU time: on a shared machine, wall time measures the neighbours too.

#include <ctime>

namespace plait {

inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace plait
