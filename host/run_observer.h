// What a run tells whoever watches it beyond its events: every result that
// each client receives, and where it stands in the chart being played.
#ifndef ZELK_HOST_RUN_OBSERVER_H_
#define ZELK_HOST_RUN_OBSERVER_H_

#include <string>

#include "host/scenario.h"
#include "interfaces/measurement.h"

namespace zelk::host {

// Implemented by the colour workflow's recorder; the runner holds it for the
// run, and the clients call it on the module's active object.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // `client` received `result`, which decodes the message of a chart play
  // that `position` names (no play for a result of no chart).
  virtual void received(const std::string& client,
                        const qor::iface::morv::ILSMeasurementResult& result,
                        const ChartPosition& position) = 0;
};

}  // namespace zelk::host

#endif  // ZELK_HOST_RUN_OBSERVER_H_
