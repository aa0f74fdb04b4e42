// What the run history keeps of one run: when it started, what ran, and per
// client, job and sensor the colour differences of a job played from a
// chart, patch by patch.
#ifndef ZELK_HOST_COLOUR_HISTORY_RUN_SUMMARY_H_
#define ZELK_HOST_COLOUR_HISTORY_RUN_SUMMARY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/chart.h"

namespace zelk::host::colour::history {

// One measured patch: its chart identity, its colour difference from the
// chart and what the sensor measured. A value.
struct PatchResult {
  std::string id;                       // SAMPLE_ID
  std::optional<std::string> location;  // SAMPLE_LOC, where the patch was matched by it
  double deltaE = 0.0;
  LabValue measured;
};

// One sensor of one job as one client received it; a value.
struct SensorResult {
  std::string client;
  int job = 0;     // from 1, per client
  int sensor = 0;  // 1 to 4
  std::string chart;
  // The colour difference formula of every figure: "2000" (CIEDE2000),
  // "94", "76" or "cmc".
  std::string deltaE;
  double mean = 0.0;
  double max = 0.0;
  std::string maxId;
  double p95 = 0.0;
  std::vector<PatchResult> patches;  // in the order the sensor measured them
};

// A run as the history keeps it; a value.
struct RunSummary {
  std::string started;  // ISO 8601 UTC, "2026-12-24T03:31:53Z"
  std::string hostVersion;
  std::string moduleVersion;           // empty when the module's file carries none
  std::vector<std::string> arguments;  // the command line as given, without the program
  std::vector<SensorResult> results;
};

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_RUN_SUMMARY_H_
