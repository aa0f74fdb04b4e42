// What a run tells whoever watches it beyond its events: which chart is
// being played, and every result that each client receives.
#ifndef ZELK_HOST_RUN_OBSERVER_H_
#define ZELK_HOST_RUN_OBSERVER_H_

#include <memory>
#include <string>

#include "host/chart.h"
#include "interfaces/measurement.h"

namespace zelk::host {

// Implemented by the colour workflow's recorder; the runner holds it for the
// run and calls chartStarts/chartEnds on its own thread, the clients call
// received on the module's active object, so an implementation guards what
// both reach.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // The runner sends the messages that play `chart` from now until
  // chartEnds, after the module has handled all of them.
  virtual void chartStarts(std::shared_ptr<const Chart> chart) = 0;
  virtual void chartEnds() = 0;

  // `client` received `result`.
  virtual void received(const std::string& client,
                        const qor::iface::morv::ILSMeasurementResult& result) = 0;
};

}  // namespace zelk::host

#endif  // ZELK_HOST_RUN_OBSERVER_H_
