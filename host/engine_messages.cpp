/*
 * Unpacks scenario steps into the arguments of the simulator's message builders, which create the
 * messages; no state is kept here.
 */
#include "host/engine_messages.h"

#include <span>

namespace zelk::host {

std::shared_ptr<Message> inlineColorSensorMessage(const IlsStep& step) {
  // Stays empty when the step has no sensors; otherwise it views the step's own numbers without
  // copying them.
  std::span<const SensorNumbers> sensors;
  if (step.sensors) {
    sensors = *step.sensors;
  }
  return simulator::inlineColorSensorMessage({step.invalid, step.first, step.last}, sensors);
}

std::shared_ptr<Message> componentStateMessage(const ComponentStateStep& step) {
  return simulator::componentStateMessage(step.component, step.state[0], step.state[1],
                                          step.reasons);
}

std::shared_ptr<Message> printerStateReply(const PrinterStateStep& step) {
  return simulator::printerStateReply(step.state[0], step.state[1], step.reasons);
}

}  // namespace zelk::host
