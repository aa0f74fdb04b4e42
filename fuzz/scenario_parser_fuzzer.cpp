// Feeds the host's scenario reader any text. It must not crash or throw,
// and what it returns must be coherent: steps only when there is no error,
// each error one line naming the source and a line of the text, steps in
// line order. The engine messages of the steps read are built too, and must
// carry what their step says. Both JSON parsers must agree on which lines
// are good.
//
// The input is the scenario, then any number of chart files, each after a
// form feed ('\f'): a chart step's file "1" is the first of them. Where the
// host has its colour workflow, they are read as it reads chart files
// (hostile CGATS text after a header, see fuzz_chart.h); elsewhere each
// plays an empty chart.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_chart.h"
#include "fuzz_input.h"
#include "host/engine_messages.h"
#include "host/scenario.h"
#if ZELK_FUZZ_COLOUR
#include "host/colour/chart_play.h"
#endif

namespace {

using zelk::fuzz::require;

constexpr std::string_view kSource = "fuzz";

// The number of lines, counting a last line without a line end.
int lineCount(std::string_view text) {
  int lines = 0;
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const std::size_t end = text.find('\n', start);
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

// The line number of an error text "fuzz:LINE: what", or 0.
int errorLine(const std::string& error) {
  if (error.compare(0, kSource.size() + 1, std::string(kSource) + ":") != 0) {
    return 0;
  }
  std::size_t position = kSource.size() + 1;
  int line = 0;
  while (position < error.size() && error[position] >= '0' && error[position] <= '9' &&
         line < 1'000'000) {
    line = line * 10 + (error[position++] - '0');
  }
  const bool hasWhat = error.compare(position, 2, ": ") == 0 && error.size() > position + 2;
  return hasWhat ? line : 0;
}

namespace simulator = zelk::simulator;

int intField(const simulator::Message& message, int index) {
  const auto position = static_cast<std::size_t>(index);
  const auto& fields = message.fields();
  const int* value = position < fields.size() ? std::get_if<int>(&fields[position]) : nullptr;
  return value ? *value : -1;
}

// Each array of a sensor holds two bytes per value.
void checkMessage(const zelk::host::IlsStep& step) {
  const auto message = zelk::host::inlineColorSensorMessage(step);
  require(message->GetId() == simulator::kInlineColorSensorMessageId, "an ILS step sends id 20533");
  if (!step.sensors) {
    return;
  }
  for (int sensor = 0; sensor < simulator::kSensorCount; ++sensor) {
    const auto& numbers = (*step.sensors)[static_cast<std::size_t>(sensor)];
    const simulator::SensorFields fields = simulator::sensorFields(sensor);
    for (const int index : {fields.lightness, fields.a, fields.b}) {
      const auto position = static_cast<std::size_t>(index);
      require(position < message->fields().size(), "every sensor array is sent");
      const auto* bytes = std::get_if<simulator::Message::Bytes>(&message->fields()[position]);
      require(bytes && bytes->data.size() == 2 * numbers.lightness.size(),
              "an array holds two bytes per value");
    }
  }
}

void checkMessage(const zelk::host::ComponentStateStep& step) {
  const auto message = zelk::host::componentStateMessage(step);
  require(intField(*message, simulator::kComponentField) == step.component,
          "the component is field 0");
  require(intField(*message, simulator::kReasonCountField) == static_cast<int>(step.reasons.size()),
          "the count is field 3");
}

void checkMessage(const zelk::host::PrinterStateStep& step) {
  if (!step.fail) {
    const auto message = zelk::host::printerStateReply(step);
    require(
        intField(*message, simulator::kReasonCountField) == static_cast<int>(step.reasons.size()),
        "the count is field 3");
  }
}

// What the reader lets through of a chart step, which the chart's messages
// are planned from.
void checkMessage(const zelk::host::ChartStep& step) {
  require(!step.file.empty(), "a chart step names a file");
  const auto isSize = [](std::size_t size) {
    const auto& sizes = zelk::host::kMessageSizes;
    return std::find(sizes.begin(), sizes.end(), static_cast<int>(size)) != sizes.end();
  };
  require(isSize(static_cast<std::size_t>(step.patchesPerMessage)),
          "the preferred size is one that the engine sends");
  require(step.play && step.play->chart->name == step.file, "a chart step keeps its loaded chart");
  require(step.play->layout.size() == step.play->messages.size(),
          "each message has its place in the chart");
  std::size_t patches = 0;
  for (std::size_t index = 0; index < step.play->messages.size(); ++index) {
    const zelk::host::IlsStep& message = step.play->messages[index];
    const std::size_t count = message.sensors ? (*message.sensors)[0].lightness.size() : 0;
    require(isSize(count), "a chart message carries 16, 19 or 23 patches");
    require(step.play->layout[index].first == patches, "the messages go in chart order");
    patches += step.play->layout[index].patches;
  }
  require(patches == step.play->chart->patches.size(), "a chart's messages play every patch");
}

// The input's scenario and chart files.
struct Input {
  std::string_view scenario;
  std::vector<std::string_view> charts;
};

Input split(std::string_view text) {
  Input input;
  std::size_t end = text.find('\f');
  input.scenario = text.substr(0, end);
  while (end != std::string_view::npos) {
    const std::size_t begin = end + 1;
    end = text.find('\f', begin);
    input.charts.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
  }
  return input;
}

// Reads the chart that a step's file names from the input, as the colour
// workflow's loader reads a chart file; without the colour workflow, plays
// an empty chart named after the step's file.
zelk::host::ChartLoader inputCharts(const std::vector<std::string_view>& charts) {
  return [&charts](const zelk::host::ChartStep& step)
             -> zelk::host::Result<std::shared_ptr<const zelk::host::ChartPlay>> {
    std::size_t index = 0;
    for (const char digit : step.file) {
      index = digit >= '0' && digit <= '9' && index < 1000 ? index * 10 + (digit - '0') : 1000;
    }
    if (index == 0 || index > charts.size()) {
      return zelk::host::Status::Error("cannot read " + step.file + ": not in the input");
    }
#if ZELK_FUZZ_COLOUR
    return zelk::host::colour::loadChartText(step, zelk::fuzz::fuzzChart(charts[index - 1]));
#else
    auto chart = std::make_shared<const zelk::host::Chart>(zelk::host::Chart{step.file, {}});
    return std::make_shared<const zelk::host::ChartPlay>(
        zelk::host::ChartPlay{std::move(chart), {}});
#endif
  };
}

template <typename Step>
void checkMessage(const Step&) {}

// The line numbers of the errors.
std::vector<int> errorLines(const zelk::host::ParsedScenario& scenario) {
  std::vector<int> lines;
  for (const std::string& error : scenario.errors) {
    lines.push_back(errorLine(error));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view text = input.scenario;
  const zelk::host::ChartLoader loader = inputCharts(input.charts);
  const zelk::host::ParsedScenario scenario =
      zelk::host::parseScenario(text, kSource, {.chartLoader = loader});
  const zelk::host::ParsedScenario portable = zelk::host::parseScenario(
      text, kSource, {.parser = zelk::host::JsonParser::kNlohmann, .chartLoader = loader});
  require(errorLines(scenario) == errorLines(portable) &&
              scenario.steps.size() == portable.steps.size(),
          "both JSON parsers find the same bad lines and the same steps");
  // nlohmann-json visits an object's members in key order, simdjson in the
  // line's order: of several unknown keys they may name different ones.
  for (std::size_t i = 0; i < scenario.errors.size(); ++i) {
    const bool mayDiffer = scenario.errors[i].find(": not valid JSON: ") != std::string::npos ||
                           scenario.errors[i].find(": unknown key ") != std::string::npos;
    require(mayDiffer || scenario.errors[i] == portable.errors[i],
            "both JSON parsers say the same of a line that is valid JSON");
  }
  const int lines = lineCount(text);
  require(scenario.ok() == scenario.errors.empty(), "ok() means no error");
  require(scenario.ok() || scenario.steps.empty(), "a bad scenario yields no step");
  int previous = 0;
  for (const std::string& error : scenario.errors) {
    const int line = errorLine(error);
    require(line >= 1 && line <= lines, "an error names the source and a line of the text");
    require(error.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos,
            "an error is one line");
    require(line >= previous, "errors come in line order");
    previous = line;
  }
  previous = 0;
  for (const zelk::host::Step& step : scenario.steps) {
    require(step.line > previous && step.line <= lines, "steps come from their lines, in order");
    previous = step.line;
    std::visit([](const auto& action) { checkMessage(action); }, step.action);
  }
  return 0;
}
