// The exit statuses of zelk-host, each named once: every path of the program
// ends with one of them.
#ifndef ZELK_HOST_EXIT_STATUS_H_
#define ZELK_HOST_EXIT_STATUS_H_

namespace zelk::host {

// Every phase was confirmed, every step ran and every check passed.
inline constexpr int kExitSuccess = 0;
// The module could not be loaded, a phase or step did not finish in time, or
// the output, a record or the report could not be written.
inline constexpr int kExitFailure = 1;
// A bad command line or scenario: nothing ran.
inline constexpr int kExitUsage = 2;
// A job played from a chart exceeds --max-delta-e or --max-delta-e-peak, or
// in a run history a sensor's mean grew by more than --max-growth.
inline constexpr int kExitToleranceExceeded = 3;

// After the signal `signal` stopped the run: 128 + its number, as shells
// report a process that a signal ended.
constexpr int signalExitStatus(int signal) {
  return 128 + signal;
}

}  // namespace zelk::host

#endif  // ZELK_HOST_EXIT_STATUS_H_
