#pragma once
// Process CPU time: on a shared machine, wall time measures the neighbours too.

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>

namespace plait {

inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs body once and records its CPU time as the iteration's time.
inline double timed(benchmark::State& state, const std::function<void()>& body) {
  const double start = cpu_seconds();
  body();
  const double s = cpu_seconds() - start;
  state.SetIterationTime(s);
  return s;
}

}  // namespace plait
