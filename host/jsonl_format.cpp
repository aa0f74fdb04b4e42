// The event format for programs: JSON Lines.
#include <string>

#include <nlohmann/json.hpp>

#include "host/event_format.h"
#include "host/number_text.h"

namespace zelk::host {
namespace {

using qor::iface::morv::Error;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;
using qor::platform::yunt::Record;

// Keys stay in the order written, so that the lines read as documented.
using Json = nlohmann::ordered_json;

std::string jsonText(const Json& value) {
  // Trace messages are outside text: bytes that are not UTF-8 are replaced
  // rather than aborting the output.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string jsonLine(const Json& object) {
  return jsonText(object) + "\n";
}

void appendBool(bool value, std::string& text) {
  text += value ? "true" : "false";
}

// [[L,a,b],...] of one sensor, written into room made for the longest text.
void appendSensor(const std::vector<Lab>& values,
                  MeasurementNumberTexts& numbers,
                  std::string& text) {
  const std::size_t start = text.size();
  text.resize(start + 2 + values.size() * (3 * (kLongestJsonNumber + 1) + 2));
  char* out = text.data() + start;
  *out++ = '[';
  for (const Lab& lab : values) {
    *out++ = '[';
    out = numbers.writeLightness(lab.getL(), out);
    *out++ = ',';
    out = numbers.writeChroma(lab.getA(), out);
    *out++ = ',';
    out = numbers.writeChroma(lab.getB(), out);
    *out++ = ']';
    *out++ = ',';
  }
  if (!values.empty()) {
    --out;
  }
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
}

// The format for programs: the keys of each event in a fixed order, numbers
// in their shortest form that reads back as the same double. Stateless; used
// on any thread.
class JsonlFormat final : public EventFormat {
 public:
  std::string phase(std::string_view phase, bool confirmed) const override {
    return jsonLine({{"event", "phase"}, {"phase", phase}, {"confirmed", confirmed}});
  }

  std::string measurementHead(std::string_view client) const override {
    return R"({"event":"measurement","client":)" + jsonText(client) + ",";
  }

  // Written directly rather than through a JSON document: this is the one
  // event of which there are many.
  void appendMeasurementBody(const ILSMeasurementResult& result,
                             const ChartPosition&,
                             std::string& text) const override {
    text += R"("data_ok":)";
    appendBool(result.getDataIsOk(), text);
    text += R"(,"first":)";
    appendBool(result.getIsFirstMeasurementOfJob(), text);
    text += R"(,"last":)";
    appendBool(result.getIsLastMeasurementOfJob(), text);
    text += R"(,"sensors":[)";
    MeasurementNumberTexts& numbers = MeasurementNumberTexts::ofThisThread();
    for (int sensor = 1; sensor <= ILSMeasurementResult::kSensorCount; ++sensor) {
      appendSensor(result.getSensorData(sensor), numbers, text);
      text += sensor < ILSMeasurementResult::kSensorCount ? "," : "]}\n";
    }
  }

  std::string errorReport(const std::string& server, const Error& error) const override {
    return jsonLine({{"event", "error_report"},
                     {"server", server},
                     {"type", static_cast<int>(error.getType())},
                     {"mri", error.getMri()},
                     {"code", error.getCode()}});
  }

  std::string record(const Record& record) const override {
    Json line{{"event", record.kind == Record::Kind::kTrace ? "trace" : "fatal"}};
    if (record.kind == Record::Kind::kTrace) {
      line["level"] = record.level;
    } else {
      line["a"] = record.severity;
      line["b"] = record.component;
    }
    line["tag"] = record.tag;
    line["function"] = record.function;
    line["file"] = record.file;
    line["line"] = record.line;
    line["message"] = record.message;
    return jsonLine(line);
  }
};

}  // namespace

std::unique_ptr<EventFormat> makeJsonlFormat() {
  return std::make_unique<JsonlFormat>();
}

}  // namespace zelk::host
