/*
 * Turns trends into text in two forms that follow the same path: for each trend its runs in order,
 * then one closing verdict on its growth. Both take that verdict from grewBeyond, so the table and
 * the JSON Lines agree on it. The table rounds figures and escapes control characters, while the
 * events carry the numbers as they were read. Each trend must have at least one run, since the
 * verdict reads the first and the last.
 */
#include "host/colour/history/history_trend_output.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/event_format.h"
#include "host/number_text.h"

namespace zelk::host::colour::history {
namespace {

using nlohmann::ordered_json;

// The formula's name as colour people write it; a name this build does not
// know (from a file written elsewhere) as the file holds it.
std::string formulaName(const std::string& formula) {
  if (formula == "2000") {
    return "CIEDE2000";
  }
  if (formula == "94" || formula == "76") {
    return "CIE" + formula;
  }
  return formula == "cmc" ? "CMC" : formula;
}

// The column titles line up with the field widths in row(); change the two together.
std::string heading(const SensorTrend& trend) {
  return "chart " + escapeControlCharacters(trend.chart) + ", sensor " +
         std::to_string(trend.sensor) + ", " + escapeControlCharacters(formulaName(trend.deltaE)) +
         "\n     run  started               jobs  patches     mean      max      p95\n";
}

std::string row(const TrendPoint& point) {
  char text[192];
  // The escaped text is a temporary that lives until the end of this statement, long enough for
  // snprintf to read it.
  std::snprintf(text, sizeof text,
                "  %6" PRId64 "  %-20s %5" PRId64 " %8" PRId64 " %8.2f %8.2f %8.2f\n", point.run,
                escapeControlCharacters(point.started).c_str(), point.jobs, point.patches,
                point.mean, point.max, point.p95);
  return text;
}

std::string growthLine(const SensorTrend& trend, double maxGrowth) {
  const double growth = trend.growth();
  const std::string change = (growth >= 0 ? "+" : "") + twoDecimals(growth) + " since run " +
                             std::to_string(trend.runs.front().run);
  // The test uses the unrounded growth: 0.254 against a limit of 0.25 is shown as +0.25 and still
  // counts as grown.
  if (!grewBeyond(trend, maxGrowth)) {
    return "  mean " + change + ", within the limit " + twoDecimals(maxGrowth) + "\n";
  }
  return "  GREW: mean " + change + " (" + twoDecimals(trend.runs.front().mean) + " to " +
         twoDecimals(trend.runs.back().mean) + "), above the limit " + twoDecimals(maxGrowth) +
         "\n";
}

// The fields that name a trend, first in each of its events.
ordered_json trendKey(const char* event, const SensorTrend& trend) {
  // A list whose elements are all pairs beginning with a string becomes a JSON object, and
  // ordered_json keeps the keys in the order they are added.
  return {{"event", event},
          {"chart", trend.chart},
          {"delta_e", trend.deltaE},
          {"sensor", trend.sensor}};
}

ordered_json trendEvent(const SensorTrend& trend, const TrendPoint& point) {
  ordered_json json = trendKey("trend", trend);
  json["run"] = point.run;
  json["started"] = point.started;
  json["jobs"] = point.jobs;
  json["patches"] = point.patches;
  json["mean"] = point.mean;
  json["max"] = point.max;
  json["p95"] = point.p95;
  return json;
}

ordered_json growthEvent(const SensorTrend& trend, double maxGrowth) {
  ordered_json json = trendKey("growth", trend);
  json["first_run"] = trend.runs.front().run;
  json["last_run"] = trend.runs.back().run;
  json["growth"] = trend.growth();
  json["limit"] = maxGrowth;
  json["grew"] = grewBeyond(trend, maxGrowth);
  return json;
}

// Text from the file that is not UTF-8 has those bytes replaced by U+FFFD.
std::string line(const ordered_json& json) {
  // An indent of -1 puts the whole event on one line, and line breaks within strings are escaped,
  // so one event is one line. Without the replace handler, dump would throw on text that is not
  // UTF-8.
  return json.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

bool grewBeyond(const SensorTrend& trend, double maxGrowth) {
  // Strictly more: a growth equal to the limit is within it, and a limit of 0 lets an unchanged
  // mean pass.
  return trend.growth() > maxGrowth;
}

std::string trendText(const std::vector<SensorTrend>& trends, double maxGrowth) {
  if (trends.empty()) {
    return "no runs played from a chart yet\n";
  }
  std::string text;
  for (const SensorTrend& trend : trends) {
    text += heading(trend);
    for (const TrendPoint& point : trend.runs) {
      text += row(point);
    }
    text += growthLine(trend, maxGrowth);
  }
  return text;
}

// Without trends the result is empty, with no counterpart to the sentence that trendText gives, so
// that a program reads nothing but events.
std::string trendJsonl(const std::vector<SensorTrend>& trends, double maxGrowth) {
  std::string text;
  for (const SensorTrend& trend : trends) {
    for (const TrendPoint& point : trend.runs) {
      text += line(trendEvent(trend, point));
    }
    text += line(growthEvent(trend, maxGrowth));
  }
  return text;
}

}  // namespace zelk::host::colour::history
