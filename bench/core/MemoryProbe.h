#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// Memory figures for benchmarks: the heap bytes in use, and the peak resident size since the
// last reset. Freed memory is handed back first, so that what earlier benchmarks of the same
// process left behind does not hide what a row uses.
namespace inkslate::bench {

inline long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

inline double heapInUseMB() { return static_cast<double>(mallinfo2().uordblks) / 1e6; }

// Hands freed memory back and starts a new peak; answers the resident size in MB.
inline double resetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return static_cast<double>(statusKilobytes("VmRSS:")) * 1024 / 1e6;
}

inline double peakMB() { return static_cast<double>(statusKilobytes("VmHWM:")) * 1024 / 1e6; }

inline double residentMB() { return static_cast<double>(statusKilobytes("VmRSS:")) * 1024 / 1e6; }

// The process's CPU time so far, user and system, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace inkslate::bench
