#include "host/colour/verification_output.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using nlohmann::ordered_json;

std::string row(const std::string& name, const Statistics& statistics) {
  char text[160];
  std::snprintf(text, sizeof text, "  %-10s %7zu %8.2f %8.2f  %-12s %8.2f %6zu\n", name.c_str(),
                statistics.patches, statistics.mean, statistics.max, statistics.maxId.c_str(),
                statistics.p95, statistics.over);
  return text;
}

std::string jobHeading(const JobVerification& verification, double tolerance) {
  const RecordedJob& job = *verification.job;
  return "verification " + job.client + " job " + std::to_string(job.number) + " (chart " +
         job.chart->name + "; CIEDE2000; p95 nearest rank; over: above " + twoDecimals(tolerance) +
         ")\n" + "             patches     mean      max  max id            p95   over\n";
}

// An event's fields in the order its readers see them; `over` follows too,
// for agreement as well.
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
  return json.dump() + "\n";
}

}  // namespace

std::string verificationText(const std::vector<JobVerification>& verifications, double tolerance) {
  std::string text;
  for (const JobVerification& verification : verifications) {
    text += jobHeading(verification, tolerance);
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      text += row("sensor " + std::to_string(sensor + 1), verification.sensors[sensor].statistics);
    }
    text += row("agreement", verification.agreement);
  }
  return text;
}

std::string verificationJsonl(const std::vector<JobVerification>& verifications) {
  std::string text;
  for (const JobVerification& verification : verifications) {
    const RecordedJob& job = *verification.job;
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      text +=
          statisticsJson("verification", job, sensor + 1, verification.sensors[sensor].statistics);
    }
    text += statisticsJson("agreement", job, std::nullopt, verification.agreement);
  }
  return text;
}

}  // namespace zelk::host::colour
