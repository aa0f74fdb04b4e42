#include "host/colour/verification_output.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "host/control_escape.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using nlohmann::ordered_json;

std::string rightAligned(const std::string& text, std::size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

std::string leftAligned(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

std::string row(const std::string& name, const Statistics& statistics) {
  return "  " + leftAligned(name, 10) + " " + rightAligned(std::to_string(statistics.patches), 7) +
         " " + rightAligned(twoDecimals(statistics.mean), 8) + " " +
         rightAligned(twoDecimals(statistics.max), 8) + "  " +
         leftAligned(escapeControlCharacters(statistics.maxId), 12) + " " +
         rightAligned(twoDecimals(statistics.p95), 8) + " " +
         rightAligned(std::to_string(statistics.over), 6) + "\n";
}

std::string jobHeading(const JobVerification& verification, double tolerance) {
  const RecordedJob& job = *verification.job;
  return "verification " + escapeControlCharacters(job.client) + " job " +
         std::to_string(job.number) + " (chart " + escapeControlCharacters(job.chart->name) +
         "; CIEDE2000; p95 nearest rank; over: above " + twoDecimals(tolerance) + ")\n" +
         "             patches     mean      max  max id            p95   over\n";
}

// An event's fields in the order its readers see them; `over` follows too,
// for agreement as well. Names and SAMPLE_IDs are outside text: bytes that
// are not UTF-8 are replaced rather than aborting the output.
std::string statisticsJson(const char* event,
                           const RecordedJob& job,
                           std::optional<int> sensor,
                           const Statistics& figures) {
  ordered_json json{{"event", event}, {"client", job.client}, {"job", job.number}};
  if (sensor) {
    json["sensor"] = *sensor;
  }
  json["patches"] = figures.patches;
  json["mean"] = figures.mean;
  json["max"] = figures.max;
  json["max_id"] = figures.maxId;
  json["p95"] = figures.p95;
  json["over"] = figures.over;
  return json.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string verificationText(const JobVerification& verification, double tolerance) {
  std::string text = jobHeading(verification, tolerance);
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    text += row("sensor " + std::to_string(sensor + 1), verification.sensors[sensor]);
  }
  return text + row("agreement", verification.agreement);
}

std::string verificationJsonl(const JobVerification& verification) {
  const RecordedJob& job = *verification.job;
  std::string text;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    text += statisticsJson("verification", job, sensor + 1, verification.sensors[sensor]);
  }
  return text + statisticsJson("agreement", job, std::nullopt, verification.agreement);
}

}  // namespace zelk::host::colour
