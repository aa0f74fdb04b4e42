// Feeds the host's chart reader any text, through the same path as a chart
// step (read, then the messages planned). The first byte chooses the
// patches per message and whether the rest is a whole chart file or what
// follows a chart file's header (see fuzz_chart.h). It must not crash or
// throw. The first table that the reader hands Little CMS reads back with
// the counts that the reader found. A chart that is read has patches, each
// with a distinct name and finite values, is played in messages of the
// engine's sizes that carry every patch once in chart order, and can be
// recorded: its record reads back as one table of the same SAMPLE_IDs. An
// error is one line that names the chart.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_chart.h"
#include "fuzz_input.h"
#include "host/colour/cgats_counts.h"
#include "host/colour/cgats_record.h"
#include "host/colour/chart_play.h"
#include "host/colour/lcms_context.h"

namespace {

using zelk::fuzz::require;

constexpr char kName[] = "fuzz.cie";

// Little CMS reads the counted table with the reader's counts: every
// NUMBER_OF_FIELDS that it took was found.
void checkCountedTable(std::string_view text) {
  const auto table = zelk::host::colour::countedFirstTable(text, 32766);
  if (!table.ok()) {
    return;
  }
  const std::string& counted = table.value().text;
  const zelk::host::colour::It8Handle it8(
      cmsIT8LoadFromMem(nullptr, counted.data(), static_cast<cmsUInt32Number>(counted.size())));
  if (!it8) {
    return;
  }
  char** names = nullptr;
  require(cmsIT8TableCount(it8.get()) == 1, "a counted table is one table");
  require(cmsIT8EnumDataFormat(it8.get(), &names) == static_cast<int>(table.value().fields) &&
              cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_FIELDS") ==
                  static_cast<double>(table.value().fields),
          "Little CMS reads the fields that the reader counted");
  require(
      cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS") == static_cast<double>(table.value().sets),
      "Little CMS reads the sets that the reader counted");
}

void checkPlay(const zelk::host::ChartPlay& play, const zelk::host::ChartStep& step) {
  const auto& patches = play.chart->patches;
  require(!patches.empty(), "a chart that is read has patches");
  std::set<std::string> names;
  for (std::size_t index = 0; index < patches.size(); ++index) {
    require(names.insert(play.chart->patchName(index)).second, "patch names are distinct");
    const zelk::host::LabValue& lab = patches[index].lab;
    require(std::isfinite(lab.lightness) && std::isfinite(lab.a) && std::isfinite(lab.b),
            "values are finite");
  }
  require(play.messages.size() == play.layout.size(), "each message has its place in the chart");
  std::size_t next = 0;
  for (std::size_t index = 0; index < play.messages.size(); ++index) {
    const auto& message = play.messages[index];
    const std::size_t size = message.sensors ? (*message.sensors)[0].lightness.size() : 0;
    require(std::find(zelk::host::kMessageSizes.begin(), zelk::host::kMessageSizes.end(),
                      static_cast<int>(size)) != zelk::host::kMessageSizes.end(),
            "a message carries 16, 19 or 23 patches");
    const zelk::host::ChartMessage& place = play.layout[index];
    require(place.first == next && place.patches >= 1 && place.patches <= size,
            "the messages carry the patches in chart order");
    require(place.patches == size || index + 1 == play.messages.size(),
            "only the last message is padded");
    next += place.patches;
  }
  require(next == patches.size(), "every patch goes out once");
  require(play.messages.front().first && play.messages.back().last, "the messages are one job");
  static_cast<void>(step);
}

// The chart as one client would record it: its record reads back whole.
void checkRecord(const std::shared_ptr<const zelk::host::Chart>& played) {
  const zelk::host::Chart& chart = *played;
  zelk::host::colour::RecordedJob job{"fuzz", 1, played, {}, 0};
  for (std::uint32_t patch = 0; patch < chart.patches.size(); ++patch) {
    job.sensors[0].push_back({chart.patches[patch].lab, patch});
  }
  const auto text = zelk::host::colour::recordText(job, 1, "now");
  require(text.ok(), "a chart that is read can be recorded");
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromMem(
      nullptr, text.value().data(), static_cast<cmsUInt32Number>(text.value().size())));
  require(it8 != nullptr && cmsIT8TableCount(it8.get()) == 1, "a record is one table");
  const auto rows = static_cast<std::size_t>(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"));
  require(rows == chart.patches.size(), "a record holds every patch");
  for (std::size_t row = 0; row < rows; ++row) {
    const char* id = cmsIT8GetDataRowCol(it8.get(), static_cast<int>(row), 0);
    require(id != nullptr && id == chart.patches[row].id, "a record's SAMPLE_IDs read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Little CMS would say its errors on standard error, for every input.
  static const bool kQuiet = [] {
    cmsSetLogErrorHandler(nullptr);
    return true;
  }();
  static_cast<void>(kQuiet);
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = (data[0] & 0x80) != 0 ? std::string(rest) : zelk::fuzz::fuzzChart(rest);
  checkCountedTable(text);
  zelk::host::ChartStep step;
  step.file = kName;
  step.patchesPerMessage = zelk::host::kMessageSizes[(data[0] & 0x7f) % 3];
  const auto play = zelk::host::colour::loadChartText(step, text);
  if (play.ok()) {
    checkPlay(*play.value(), step);
    checkRecord(play.value()->chart);
    return 0;
  }
  const std::string& message = play.status().message();
  require(message.find(kName) != std::string::npos || message.find("patch ") == 0,
          "an error names the chart, or the patch that cannot be played");
  require(message.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos,
          "an error is one line");
  return 0;
}
