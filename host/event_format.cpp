#include "host/event_format.h"

namespace zelk::host {

std::string EventFormat::measurement(std::string_view client,
                                     const qor::iface::morv::ILSMeasurementResult& result) const {
  std::string text = measurementHead(client);
  appendMeasurementBody(result, text);
  return text;
}

}  // namespace zelk::host
