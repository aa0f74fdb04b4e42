// The process's memory as the system counts it, for the figures that state
// a peak: the resident size and its peak from /proc/self/status, and
// starting the peak afresh. Linux only, as the benchmarks are.
#ifndef ZELK_BENCH_PROCESS_MEMORY_H_
#define ZELK_BENCH_PROCESS_MEMORY_H_

#include <fstream>
#include <string>

namespace zelk::bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or 0.
inline double statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    if (name == field + ":") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Starts the process's peak resident size afresh from its current size.
inline void resetPeakResidentSize() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace zelk::bench

#endif  // ZELK_BENCH_PROCESS_MEMORY_H_
