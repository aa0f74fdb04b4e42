// Reading a whole scenario: its lines checked one by one, each bad line
// reported with its number, and the charts of its chart steps loaded.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/json_line_parsers.h"
#include "host/line_reader.h"
#include "host/scenario.h"
#include "host/value_path.h"

namespace zelk::host {
namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Checks a scenario line by line and keeps its steps while every line is
// good; loads each chart step's chart while no line was bad. A chart that
// cannot be loaded is reported only if no line is bad: the problems of the
// text come first. Made by parseScenario or readScenario for one reading and
// used on that thread only.
class ScenarioChecker {
 public:
  ScenarioChecker(std::string_view sourceName, const ReadOptions& options)
      : mOptions(options),
        mParser(makeLineParser(options.parser, static_cast<bool>(options.chartLoader))) {
    mScenario.sourceName = sourceName;
  }

  // Reads the next line; false when reading must stop.
  bool addLine(std::string_view line) {
    ++mLineNumber;
    if (line.size() > mOptions.maxLineBytes) {
      addTooLongError();
      return false;
    }
    if (isBlank(line)) {
      return true;
    }
    try {
      StepAction action = mParser->read(line);
      if (mScenario.errors.empty()) {
        keep(std::move(action));
      }
    } catch (const LineError& error) {
      mScenario.steps.clear();
      mChartErrors.clear();
      addError(error.what());
    } catch (const std::bad_alloc&) {
      mScenario.steps = {};
      mChartErrors.clear();
      addError("not enough memory to read this line; the rest is not read");
      return false;
    }
    if (mScenario.errors.size() == kMaxReportedErrors) {
      addError("stopped after " + std::to_string(kMaxReportedErrors) +
               " bad lines; the rest is not read");
      return false;
    }
    return true;
  }

  // The line after the last one read is longer than allowed.
  void lineTooLong() {
    ++mLineNumber;
    addTooLongError();
  }

  void readFailed(int error) { mScenario.readError = std::strerror(error); }

  ParsedScenario finish() {
    if (mScenario.errors.empty() && mScenario.readError.empty()) {
      mScenario.errors = std::move(mChartErrors);
    }
    if (!mScenario.ok()) {
      mScenario.steps.clear();
    }
    return std::move(mScenario);
  }

 private:
  // Keeps the step of a good line, a chart step once its chart is loaded;
  // once a chart failed to load, only the later charts are loaded, to be
  // reported too.
  void keep(StepAction action) {
    if (auto* chart = std::get_if<ChartStep>(&action)) {
      auto play = mOptions.chartLoader(*chart);
      if (!play.ok()) {
        mScenario.steps.clear();
        mChartErrors.push_back(located("chart: " + play.status().message()));
        return;
      }
      chart->play = std::move(play.value());
    }
    if (mChartErrors.empty()) {
      mScenario.steps.push_back({mLineNumber, std::move(action)});
    }
  }

  void addTooLongError() {
    addError("line longer than " + std::to_string(mOptions.maxLineBytes) + " bytes");
  }

  void addError(const std::string& what) { mScenario.errors.push_back(located(what)); }

  // "SOURCE:LINE: what", of the line being read.
  std::string located(const std::string& what) const {
    return mScenario.sourceName + ":" + std::to_string(mLineNumber) + ": " + what;
  }

  const ReadOptions& mOptions;
  const std::unique_ptr<LineParser> mParser;
  ParsedScenario mScenario;
  std::vector<std::string> mChartErrors;
  int mLineNumber = 0;
};

}  // namespace

ParsedScenario parseScenario(std::string_view text,
                             std::string_view sourceName,
                             const ReadOptions& options) {
  ScenarioChecker checker(sourceName, options);
  bool reading = true;
  while (reading && !text.empty()) {
    const auto end = text.find('\n');
    reading = checker.addLine(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return checker.finish();
}

ParsedScenario readScenario(std::FILE* file,
                            std::string_view sourceName,
                            const ReadOptions& options) {
  ScenarioChecker checker(sourceName, options);
  LineReader reader(file, options.maxLineBytes);
  std::string_view line;
  for (;;) {
    switch (reader.next(line)) {
      case LineReader::Status::kLine:
        if (!checker.addLine(line)) {
          return checker.finish();
        }
        break;
      case LineReader::Status::kTooLong:
        checker.lineTooLong();
        return checker.finish();
      case LineReader::Status::kError:
        checker.readFailed(reader.error());
        return checker.finish();
      case LineReader::Status::kEnd:
        return checker.finish();
    }
  }
}

}  // namespace zelk::host
