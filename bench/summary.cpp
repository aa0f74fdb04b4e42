#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

namespace zelk::bench {
namespace {

std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

bool meets(const Goal& goal, double value) {
  switch (goal.kind) {
    case Goal::Kind::kAtLeast:
      return value >= goal.bound;
    case Goal::Kind::kAtMost:
      return value <= goal.bound;
    case Goal::Kind::kNone:
      break;
  }
  return true;
}

std::string formatNumber(double value) {
  if (std::isnan(value)) {
    return "-";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string describeGoal(const Comparison& comparison) {
  const Goal& goal = comparison.goal;
  if (goal.kind == Goal::Kind::kNone) {
    return "-";
  }
  const std::string relation = goal.kind == Goal::Kind::kAtLeast ? ">= " : "<= ";
  if (comparison.comparedWith.empty()) {
    return relation + formatNumber(goal.bound / comparison.scale) + " " + comparison.unit;
  }
  return relation + formatNumber(goal.bound) + "x";
}

// The side of a comparison that a benchmark measures: the last part of its
// name, after the figure.
std::string sideOf(const std::string& benchmark) {
  return benchmark.substr(benchmark.rfind('/') + 1);
}

}  // namespace

void addComparison(Comparison comparison) {
  comparisons().push_back(std::move(comparison));
}

bool SummaryReporter::ReportContext(const Context& context) {
  mCores = context.cpu_info.num_cpus;
  std::cerr << "running benchmarks on " << mCores << " cores ";
  return true;
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) {
      continue;
    }
    auto& counters = mValues[run.run_name.function_name];
    for (const auto& [name, counter] : run.counters) {
      counters[name].push_back(counter.value);
    }
  }
  std::cerr << '.' << std::flush;
}

bool SummaryReporter::median(const std::string& benchmark,
                             const std::string& counter,
                             double& value,
                             std::size_t& repetitions) const {
  const auto found = mValues.find(benchmark);
  if (found == mValues.end()) {
    return false;
  }
  const auto values = found->second.find(counter);
  if (values == found->second.end() || values->second.empty()) {
    return false;
  }
  std::vector<double> sorted = values->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  value = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  repetitions = sorted.size();
  return true;
}

std::vector<SummaryReporter::Row> SummaryReporter::rows() const {
  std::vector<Row> rows;
  for (const Comparison& comparison : comparisons()) {
    Row row{&comparison, 0, kNoValue, kNoValue, true, 0};
    if (!median(comparison.measured, comparison.counter, row.measured, row.repetitions)) {
      continue;
    }
    if (comparison.comparedWith.empty()) {
      row.met = meets(comparison.goal, row.measured);
    } else {
      std::size_t comparedRepetitions = 0;
      if (!median(comparison.comparedWith, comparison.counter, row.comparedWith,
                  comparedRepetitions)) {
        continue;
      }
      row.ratio = row.measured / row.comparedWith;
      row.met = meets(comparison.goal, row.ratio);
    }
    rows.push_back(row);
  }
  // Figures in the order of their numbers, rows of one figure as added.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& left, const Row& right) {
    return std::stoi(left.comparison->figure) < std::stoi(right.comparison->figure);
  });
  return rows;
}

void SummaryReporter::printTable(std::ostream& out) const {
  const std::vector<std::string> header = {"Figure", "Unit",  "Measured", "Value", "Compared with",
                                           "Value",  "Ratio", "Goal",     "Met"};
  std::vector<std::vector<std::string>> lines = {header};
  for (const Row& row : rows()) {
    const Comparison& comparison = *row.comparison;
    lines.push_back({comparison.figure, comparison.unit, sideOf(comparison.measured),
                     formatNumber(row.measured / comparison.scale),
                     comparison.comparedWith.empty() ? "-" : sideOf(comparison.comparedWith),
                     formatNumber(row.comparedWith / comparison.scale),
                     std::isnan(row.ratio) ? "-" : formatNumber(row.ratio) + "x",
                     describeGoal(comparison),
                     comparison.goal.kind == Goal::Kind::kNone ? "-" : (row.met ? "yes" : "NO")});
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t column = 0; column < line.size(); ++column) {
      widths[column] = std::max(widths[column], line[column].size());
    }
  }
  out << "\nMedians over repetitions, " << mCores << " cores\n";
  for (const auto& line : lines) {
    out << '|';
    for (std::size_t column = 0; column < line.size(); ++column) {
      out << ' ' << std::left << std::setw(static_cast<int>(widths[column])) << line[column]
          << " |";
    }
    out << '\n';
    if (&line == &lines.front()) {
      out << '|';
      for (const std::size_t width : widths) {
        out << std::string(width + 2, '-') << '|';
      }
      out << '\n';
    }
  }
}

nlohmann::json SummaryReporter::toJson() const {
  nlohmann::json figures = nlohmann::json::array();
  for (const Row& row : rows()) {
    const Comparison& comparison = *row.comparison;
    nlohmann::json figure = {{"figure", comparison.figure},     {"counter", comparison.counter},
                             {"table_unit", comparison.unit},   {"table_scale", comparison.scale},
                             {"measured", comparison.measured}, {"measured_median", row.measured},
                             {"repetitions", row.repetitions}};
    if (!comparison.comparedWith.empty()) {
      figure["compared_with"] = comparison.comparedWith;
      figure["compared_with_median"] = row.comparedWith;
      figure["ratio"] = row.ratio;
    }
    if (comparison.goal.kind != Goal::Kind::kNone) {
      figure["goal"] = describeGoal(comparison);
      figure["met"] = row.met;
    }
    figures.push_back(std::move(figure));
  }
  return {{"cores", mCores}, {"figures", std::move(figures)}};
}

}  // namespace zelk::bench
