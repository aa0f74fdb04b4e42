// The messages that the simulated engine sends for scenario steps, laid out
// field by field as the printer engine lays them out.
#ifndef ZELK_HOST_ENGINE_MESSAGES_H_
#define ZELK_HOST_ENGINE_MESSAGES_H_

#include <cstddef>

#include "scenario.h"

namespace zelk::host {

inline constexpr int kComponentStateMessageId = 20531;
inline constexpr int kInlineColorSensorMessageId = 20533;
inline constexpr int kPrinterStateRequestId = 54;

// A component-state notification carries at most this many reason fields;
// a longer list is announced by its count alone.
inline constexpr std::size_t kNotifiedReasonLimit = 20;

// The inline color sensor message: the three flags in fields 0 to 2 and, for
// sensor s (0 to 3), its L, a and b byte arrays in fields 3 + 4s to 5 + 4s.
EngineMessage inlineColorSensorMessage(const IlsStep& step);

// The component-state notification: component, the two state values and the
// reason count in fields 0 to 3, then the first reasons from field 4 on.
EngineMessage componentStateMessage(const ComponentStateStep& step);

// The reply to a printer-state request: the two state values and the reason
// count in fields 1 to 3, then every reason from field 4 on.
EngineMessage printerStateReply(const PrinterStateStep& step);

}  // namespace zelk::host

#endif  // ZELK_HOST_ENGINE_MESSAGES_H_
