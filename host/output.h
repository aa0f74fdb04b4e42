// How zelk-host shows what happens during a run: phase confirmations,
// measurement results that clients receive, error reports, and trace lines
// and fatal reports.
#ifndef ZELK_HOST_OUTPUT_H_
#define ZELK_HOST_OUTPUT_H_

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "measurement.h"
#include "trace_runtime.h"

namespace zelk::host {

// Turns one event into the text that shows it, one or more whole lines with
// their line ends. Implementations keep no state, so any thread may use them.
class EventFormat {
 public:
  virtual ~EventFormat() = default;

  // A lifecycle phase and whether the module confirmed it in time.
  virtual std::string phase(std::string_view phase, bool confirmed) const = 0;
  // A result as the client named `client` received it.
  virtual std::string measurement(const std::string& client,
                                  const qor::iface::morv::ILSMeasurementResult& result) const = 0;
  // An error reported for the server named `server`.
  virtual std::string errorReport(const std::string& server,
                                  const qor::iface::morv::Error& error) const = 0;
  // A trace line or fatal report.
  virtual std::string record(const qor::platform::yunt::Record& record) const = 0;
};

// For people: one line per phase, error report and trace record; a table
// of L*, a*, b* per sensor, two decimals, for each measurement.
std::unique_ptr<EventFormat> makeTextFormat();

// For programs: one JSON object per event and line. Numbers read back as the
// same double.
std::unique_ptr<EventFormat> makeJsonlFormat();

// Writes each event to a stream in the order in which the events arrive.
// Events may arrive on any thread; each is written whole and flushed, so that
// the output is complete up to the last event even if the run is cut short.
// The caller keeps the stream alive as long as the writer.
class EventWriter {
 public:
  EventWriter(std::ostream& stream, std::unique_ptr<EventFormat> format);

  // Each writes its event as the format shows it (see EventFormat).
  void phase(std::string_view phase, bool confirmed);
  void measurement(const std::string& client, const qor::iface::morv::ILSMeasurementResult& result);
  void errorReport(const std::string& server, const qor::iface::morv::Error& error);
  void record(const qor::platform::yunt::Record& record);

 private:
  void write(const std::string& text);

  std::mutex mMutex;
  std::ostream& mStream;
  const std::unique_ptr<EventFormat> mFormat;
};

}  // namespace zelk::host

#endif  // ZELK_HOST_OUTPUT_H_
