// How zelk-host shows what happens during a run: phase confirmations,
// measurement results that clients receive, error reports, and trace lines
// and fatal reports, as text for people or as JSON Lines for programs.
#ifndef ZELK_HOST_EVENT_FORMAT_H_
#define ZELK_HOST_EVENT_FORMAT_H_

#include <memory>
#include <string>
#include <string_view>

#include "host/control_escape.h"
#include "host/scenario.h"
#include "interfaces/measurement.h"
#include "platform/yunt/trace_runtime.h"

namespace zelk::host {

// Turns one event into the text that shows it, one or more whole lines with
// their line ends. Implementations keep no state, so any thread may use them.
// Outside text (client names, trace messages, error fields) never reaches the
// output raw: the text format escapes control characters, the JSON format
// escapes as JSON does.
class EventFormat {
 public:
  virtual ~EventFormat() = default;

  // A lifecycle phase and whether the module confirmed it in time.
  virtual std::string phase(std::string_view phase, bool confirmed) const = 0;
  // A measurement line is the client's head followed by the result's body,
  // which is the same for every client that receives the same result at the
  // same position of a chart play (none for a result of no chart).
  virtual std::string measurementHead(std::string_view client) const = 0;
  virtual void appendMeasurementBody(const qor::iface::morv::ILSMeasurementResult& result,
                                     const ChartPosition& position,
                                     std::string& text) const = 0;
  // An error reported for the server named `server`.
  virtual std::string errorReport(const std::string& server,
                                  const qor::iface::morv::Error& error) const = 0;
  // A trace line or fatal report.
  virtual std::string record(const qor::platform::yunt::Record& record) const = 0;

  // A result as the client named `client` received it: head and body.
  std::string measurement(std::string_view client,
                          const qor::iface::morv::ILSMeasurementResult& result,
                          const ChartPosition& position = {}) const;
};

// For people: one line per phase, error report and trace record; a table
// of L*, a*, b* per sensor, two decimals, for each measurement, its rows in
// the order of the engine's arrays (the module lists each sensor's values
// last first), those of a chart play numbered as the chart numbers its
// patches, each with its name.
std::unique_ptr<EventFormat> makeTextFormat();

// For programs: one JSON object per event and line, a measurement's values
// in the module's order. Numbers read back as the same double.
std::unique_ptr<EventFormat> makeJsonlFormat();

}  // namespace zelk::host

#endif  // ZELK_HOST_EVENT_FORMAT_H_
