#pragma once
// The process's resident memory and its high-water mark, read from /proc, for benchmarks that
// report the peak of one step.

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace plait {

inline long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Hands freed memory back (unless told to keep it, so that a step reusing it is timed as
// it runs) and starts a new peak; the resident size in MB.
inline double reset_peak_mb(bool trim = true) {
  if (trim) malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return static_cast<double>(status_kb("VmRSS:")) / 1024.0;
}

inline double peak_mb() { return static_cast<double>(status_kb("VmHWM:")) / 1024.0; }

}  // namespace plait
