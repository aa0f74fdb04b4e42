/*
 * Joins the two halves of a measurement, head first and then body, so that a format supplies only
 * the halves.
 */
#include "host/event_format.h"

namespace zelk::host {

std::string EventFormat::measurement(std::string_view client,
                                     const qor::iface::morv::ILSMeasurementResult& result,
                                     const ChartPosition& position) const {
  std::string text = measurementHead(client);
  appendMeasurementBody(result, position, text);
  return text;
}

}  // namespace zelk::host
