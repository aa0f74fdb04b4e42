// The event format for people.
#include <algorithm>
#include <string>
#include <vector>

#include "host/event_format.h"
#include "host/number_text.h"

namespace zelk::host {
namespace {

using qor::iface::morv::Error;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;
using qor::platform::yunt::Record;

// A longer phase name is not cut; it only pushes the word after it to the right.
constexpr std::size_t kPhaseNameWidth = 26;

// Text columns of the measurement table: the value's number, then L*, a*
// and b* of each sensor.
constexpr std::size_t kIndexWidth = 4;
constexpr std::size_t kValueWidth = 8;
// Heading and cells both use this width, 3 * 8 = 24 characters, which keeps each sensor's title
// over its three columns.
constexpr std::size_t kSensorWidth = 3 * kValueWidth;

// Text wider than the column comes back whole. The comparison comes first because the unsigned
// subtraction would otherwise wrap to a huge count.
std::string rightAligned(const std::string& text, std::size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

// The larger of the two sizes is taken so that resize never cuts the text. Widths count bytes, so
// a two-byte UTF-8 letter takes two places.
std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

// "sensor 1" has 8 characters, so in 24 it gets 8 spaces on each side. An odd space goes to the
// right.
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

// Sensors are numbered from 1. The longest one sets the number of table rows, and tableRow leaves
// blanks for the shorter ones.
std::size_t longestSensor(const ILSMeasurementResult& result) {
  std::size_t longest = 0;
  for (int sensor = 1; sensor <= ILSMeasurementResult::kSensorCount; ++sensor) {
    longest = std::max(longest, result.getSensorData(sensor).size());
  }
  return longest;
}

// What stands before a row's values: its number, and for a result of a
// chart play its patch's name. Rows of a chart play are in the order of the
// engine's arrays, the chart's order; the rows of the padding are numbered
// "pad" and named after the patch they repeat.
class RowLabels {
 public:
  RowLabels(const ChartPosition& position, std::size_t rows) {
    const ChartMessage* message = position.chartMessage();
    // Without a chart message the lists stay empty, which is how inChartOrder() tells the two
    // kinds of table apart.
    if (message == nullptr) {
      return;
    }
    for (std::size_t row = 0; row < rows; ++row) {
      const std::size_t patch = patchAt(*message, row);
      // With 16 patches in the message, rows 0 to 15 get their patch's number in the chart,
      // counted from 1, and later rows get "pad".
      mNumbers.push_back(row < message->patches ? std::to_string(patch + 1) : "pad");
      mNames.push_back(escapeControlCharacters(position.play->chart->patchName(patch)));
      mNumberWidth = std::max(mNumberWidth, mNumbers.back().size());
      mNameWidth = std::max(mNameWidth, mNames.back().size());
    }
  }

  bool inChartOrder() const { return !mNames.empty(); }

  std::string header() const {
    return inChartOrder() ? rightAligned("#", mNumberWidth) + "  " + padded("patch", mNameWidth)
                          : rightAligned("#", kIndexWidth);
  }

  // In chart order `row` must be below the `rows` given to the constructor, as it indexes the
  // stored labels.
  std::string row(std::size_t row) const {
    return inChartOrder()
               ? rightAligned(mNumbers[row], mNumberWidth) + "  " + padded(mNames[row], mNameWidth)
               : rightAligned(std::to_string(row + 1), kIndexWidth);
  }

 private:
  std::vector<std::string> mNumbers;
  std::vector<std::string> mNames;
  std::size_t mNumberWidth = kIndexWidth;
  // The length of the heading "patch", so the column is never narrower than its title.
  std::size_t mNameWidth = 5;
};

std::string tableHeader(const RowLabels& labels) {
  std::string components = labels.header();
  // Blanks as wide as the label columns, so that the sensor titles start where the values do.
  std::string sensors(components.size(), ' ');
  for (int sensor = 1; sensor <= ILSMeasurementResult::kSensorCount; ++sensor) {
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
std::string tableRow(const ILSMeasurementResult& result, std::size_t row, const RowLabels& labels) {
  std::string line = labels.row(row);
  for (int sensor = 1; sensor <= ILSMeasurementResult::kSensorCount; ++sensor) {
    const auto& values = result.getSensorData(sensor);
    // A full sensor's width of blanks keeps the sensors after it in their columns.
    if (row >= values.size()) {
      line += std::string(kSensorWidth, ' ');
      continue;
    }
    // A chart play's values are read from the back: with 23 values, row 0 shows values[22] and row
    // 22 shows values[0]. The check above keeps the subtraction from wrapping.
    const Lab& lab = labels.inChartOrder() ? values[values.size() - 1 - row] : values[row];
    for (const double component : {lab.getL(), lab.getA(), lab.getB()}) {
      line += rightAligned(twoDecimals(component), kValueWidth);
    }
  }
  // Drops the blanks left at the end when the last sensors have no value in this row.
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

  // Ends without a newline, as the body opens with the flags that finish this line.
  std::string measurementHead(std::string_view client) const override {
    return "measurement to " + escapeControlCharacters(client) + ": ";
  }

  void appendMeasurementBody(const ILSMeasurementResult& result,
                             const ChartPosition& position,
                             std::string& text) const override {
    const std::size_t rows = longestSensor(result);
    text += flagsText(result);
    // Returning here also means that RowLabels is made with at least one row, so a chart play's
    // labels are never empty.
    if (rows == 0) {
      text += ", no sensor data\n";
      return;
    }
    const RowLabels labels(position, rows);
    text += "\n" + tableHeader(labels);
    for (std::size_t row = 0; row < rows; ++row) {
      text += tableRow(result, row, labels);
    }
  }

  // The newline is added after escaping, so it stays a real line end while control characters from
  // the report's own texts are escaped.
  std::string errorReport(const std::string& server, const Error& error) const override {
    return escapeControlCharacters("error report to " + server + ": type " +
                                   std::to_string(static_cast<int>(error.getType())) + ", mri " +
                                   error.getMri() + ", code " + error.getCode()) +
           "\n";
  }

  std::string record(const Record& record) const override {
    return escapeControlCharacters(qor::platform::yunt::formatRecord(record)) + "\n";
  }
};

}  // namespace

std::unique_ptr<EventFormat> makeTextFormat() {
  return std::make_unique<TextFormat>();
}

}  // namespace zelk::host
