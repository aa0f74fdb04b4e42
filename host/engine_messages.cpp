#include "engine_messages.h"

#include <algorithm>

#include "encoding.h"

namespace zelk::host {
namespace {

using Field = qor::platform::tolvik::Message::Field;
using Bytes = qor::platform::tolvik::Message::Bytes;

Field byteArray(const std::vector<std::uint16_t>& numbers) {
  return Bytes{bigEndianBytes(numbers), std::nullopt};
}

// The two state values, the reason count and then `reasonFields` reasons.
void appendStateAndReasons(const std::array<int, 2>& state,
                           const std::vector<int>& reasons,
                           std::size_t reasonFields,
                           std::vector<Field>& fields) {
  fields.emplace_back(state[0]);
  fields.emplace_back(state[1]);
  fields.emplace_back(static_cast<int>(reasons.size()));
  const auto end = reasons.begin() + static_cast<std::ptrdiff_t>(reasonFields);
  std::for_each(reasons.begin(), end, [&](int reason) { fields.emplace_back(reason); });
}

}  // namespace

EngineMessage inlineColorSensorMessage(const IlsStep& step) {
  EngineMessage message{kInlineColorSensorMessageId, {step.invalid, step.first, step.last}};
  if (!step.sensors) {
    return message;
  }
  for (const SensorNumbers& sensor : *step.sensors) {
    if (message.fields.size() > 3) {
      message.fields.emplace_back();  // The unused field between two sensors.
    }
    message.fields.push_back(byteArray(sensor.lightness));
    message.fields.push_back(byteArray(sensor.a));
    message.fields.push_back(byteArray(sensor.b));
  }
  return message;
}

EngineMessage componentStateMessage(const ComponentStateStep& step) {
  EngineMessage message{kComponentStateMessageId, {step.component}};
  appendStateAndReasons(step.state, step.reasons,
                        std::min(step.reasons.size(), kNotifiedReasonLimit), message.fields);
  return message;
}

EngineMessage printerStateReply(const PrinterStateStep& step) {
  // Field 0 is left empty: the reply's fields start with the state values.
  EngineMessage message{kPrinterStateRequestId, {Field{}}};
  appendStateAndReasons(step.state, step.reasons, step.reasons.size(), message.fields);
  return message;
}

}  // namespace zelk::host
