// The scenario's chart step: which chart to play as one print job, how many
// patches each message carries and how far each sensor deviates.
#ifndef ZELK_HOST_COLOUR_CHART_STEP_H_
#define ZELK_HOST_COLOUR_CHART_STEP_H_

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "chart.h"

namespace zelk::host::colour {

// The most patches one inline color sensor message carries, and the default.
inline constexpr int kMaxPatchesPerMessage = 23;

inline constexpr int kSensorCount = 4;

// The chart and the engine messages that play it, made once the chart file
// is read (see chart_play.h).
struct ChartPlay;

// The body of a chart step, `{"file": ..., "patches_per_message": n,
// "sensors": [{"L": dL, "a": da, "b": db}, ...]}`, as the scenario reader
// checks it; builds without colour support (ZELK_HOST_COLOUR 0) refuse it.
// A value; copies share the loaded chart, which is read only.
struct ChartStep {
  // As written in the scenario; a relative path is relative to the scenario.
  std::string file;
  int patchesPerMessage = kMaxPatchesPerMessage;
  // What each sensor adds to every chart value; zero when not given.
  std::array<LabValue, kSensorCount> deviations{};
  // Set when the chart is loaded, before the scenario runs.
  std::shared_ptr<const ChartPlay> play;
};

// A problem with a chart step, as "PATH: what is wrong".
class StepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_STEP_H_
