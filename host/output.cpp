#include "output.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace zelk::host {
namespace {

using qor::iface::morv::Error;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;
using qor::platform::yunt::Record;

constexpr int kSensorCount = ILSMeasurementResult::kSensorCount;

constexpr std::size_t kPhaseNameWidth = 26;

// Text columns of the measurement table: the value's number, then L*, a*
// and b* of each sensor.
constexpr std::size_t kIndexWidth = 4;
constexpr std::size_t kValueWidth = 8;
constexpr std::size_t kSensorWidth = 3 * kValueWidth;

std::string twoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string rightAligned(const std::string& text, std::size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

std::string centered(const std::string& text, std::size_t width) {
  const std::size_t left = text.size() < width ? (width - text.size()) / 2 : 0;
  return padded(std::string(left, ' ') + text, width);
}

std::string flagsText(const ILSMeasurementResult& result) {
  std::string text = result.getDataIsOk() ? "data ok" : "data not ok";
  if (result.getIsFirstMeasurementOfJob()) {
    text += ", first of job";
  }
  if (result.getIsLastMeasurementOfJob()) {
    text += ", last of job";
  }
  return text;
}

std::size_t longestSensor(const ILSMeasurementResult& result) {
  std::size_t longest = 0;
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    longest = std::max(longest, result.getSensorData(sensor).size());
  }
  return longest;
}

std::string tableHeader() {
  std::string sensors(kIndexWidth, ' ');
  std::string components = rightAligned("#", kIndexWidth);
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    sensors += centered("sensor " + std::to_string(sensor), kSensorWidth);
    for (const char* name : {"L*", "a*", "b*"}) {
      components += rightAligned(name, kValueWidth);
    }
  }
  sensors.erase(sensors.find_last_not_of(' ') + 1);
  return sensors + "\n" + components + "\n";
}

// Row `row` (0-based) of the table; blank cells where a sensor has fewer
// values.
std::string tableRow(const ILSMeasurementResult& result, std::size_t row) {
  std::string line = rightAligned(std::to_string(row + 1), kIndexWidth);
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    const auto& values = result.getSensorData(sensor);
    if (row >= values.size()) {
      line += std::string(kSensorWidth, ' ');
      continue;
    }
    const Lab& lab = values[row];
    for (const double component : {lab.getL(), lab.getA(), lab.getB()}) {
      line += rightAligned(twoDecimals(component), kValueWidth);
    }
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

// The format for people. Stateless; used on any thread.
class TextFormat final : public EventFormat {
 public:
  std::string phase(std::string_view phase, bool confirmed) const override {
    return "phase " + padded(std::string(phase), kPhaseNameWidth) + " " +
           (confirmed ? "confirmed" : "NOT CONFIRMED") + "\n";
  }

  std::string measurement(const std::string& client,
                          const ILSMeasurementResult& result) const override {
    const std::size_t rows = longestSensor(result);
    std::string text = "measurement to " + client + ": " + flagsText(result);
    if (rows == 0) {
      return text + ", no sensor data\n";
    }
    text += "\n" + tableHeader();
    for (std::size_t row = 0; row < rows; ++row) {
      text += tableRow(result, row);
    }
    return text;
  }

  std::string errorReport(const std::string& server, const Error& error) const override {
    return "error report to " + server + ": type " +
           std::to_string(static_cast<int>(error.getType())) + ", mri " + error.getMri() +
           ", code " + error.getCode() + "\n";
  }

  std::string record(const Record& record) const override {
    return qor::platform::yunt::formatRecord(record) + "\n";
  }
};

// Keys stay in the order written, so that the lines read as documented.
using Json = nlohmann::ordered_json;

std::string jsonLine(const Json& object) {
  // Trace messages are outside text: bytes that are not UTF-8 are replaced
  // rather than aborting the output.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json sensorJson(const std::vector<Lab>& values) {
  Json list = Json::array();
  for (const Lab& lab : values) {
    list.push_back(Json::array({lab.getL(), lab.getA(), lab.getB()}));
  }
  return list;
}

// The format for programs: the keys of each event in a fixed order, numbers
// in their shortest form that reads back as the same double. Stateless; used
// on any thread.
class JsonlFormat final : public EventFormat {
 public:
  std::string phase(std::string_view phase, bool confirmed) const override {
    return jsonLine({{"event", "phase"}, {"phase", phase}, {"confirmed", confirmed}});
  }

  std::string measurement(const std::string& client,
                          const ILSMeasurementResult& result) const override {
    Json sensors = Json::array();
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
      sensors.push_back(sensorJson(result.getSensorData(sensor)));
    }
    return jsonLine({{"event", "measurement"},
                     {"client", client},
                     {"data_ok", result.getDataIsOk()},
                     {"first", result.getIsFirstMeasurementOfJob()},
                     {"last", result.getIsLastMeasurementOfJob()},
                     {"sensors", sensors}});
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

std::unique_ptr<EventFormat> makeTextFormat() {
  return std::make_unique<TextFormat>();
}

std::unique_ptr<EventFormat> makeJsonlFormat() {
  return std::make_unique<JsonlFormat>();
}

EventWriter::EventWriter(std::ostream& stream, std::unique_ptr<EventFormat> format)
    : mStream(stream), mFormat(std::move(format)) {}

void EventWriter::phase(std::string_view phase, bool confirmed) {
  write(mFormat->phase(phase, confirmed));
}

void EventWriter::measurement(const std::string& client, const ILSMeasurementResult& result) {
  write(mFormat->measurement(client, result));
}

void EventWriter::errorReport(const std::string& server, const Error& error) {
  write(mFormat->errorReport(server, error));
}

void EventWriter::record(const Record& record) {
  write(mFormat->record(record));
}

void EventWriter::write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mMutex);
  mStream << text << std::flush;
}

}  // namespace zelk::host
