// The engine message that each kind of scenario step sends, built with the
// engine's message catalog (engine_message_catalog.h).
#ifndef ZELK_HOST_ENGINE_MESSAGES_H_
#define ZELK_HOST_ENGINE_MESSAGES_H_

#include <memory>

#include "host/scenario.h"
#include "simulator/engine_message_catalog.h"

namespace zelk::host {

using simulator::Message;

// The inline color sensor message of a measurement step; without sensors it
// carries only the flags.
std::shared_ptr<Message> inlineColorSensorMessage(const IlsStep& step);

// The component-state notification of a component-state step.
std::shared_ptr<Message> componentStateMessage(const ComponentStateStep& step);

// The reply to a printer-state request while a printer-state step that does
// not fail holds.
std::shared_ptr<Message> printerStateReply(const PrinterStateStep& step);

}  // namespace zelk::host

#endif  // ZELK_HOST_ENGINE_MESSAGES_H_
