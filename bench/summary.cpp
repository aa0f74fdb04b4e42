/*
 * Gathers benchmark counters and turns them into a table or JSON of figures checked against goals.
 * Benchmark files first register comparisons in one process-wide list; during the run, the
 * reporter stores counter values by benchmark name and counter name, in order of arrival. Only
 * when the table or JSON is asked for are the two joined: rows() walks the list, makeRow() looks
 * up the stored values and computes spreads, ratios and the verdict, and rows lacking data drop
 * out. Both outputs rebuild the rows, so they agree as long as nothing is added between them.
 */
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

// A function-local static is built on first use, so addComparison() works even from static
// initializers in other files, whatever order those run in.
std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

// NaN marks an absent value because 0 could be a real measurement; the text output shows it as
// "-".
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Bounds are inclusive, and having no goal counts as met. A NaN value fails either kind of bound,
// since comparisons with NaN are false.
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

// Three significant digits, with an exponent once the number needs more: 0.12345 gives "0.123" and
// 1234 gives "1.23e+03".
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
  // Without a comparison the bound is in the counter's own unit and must be scaled like the
  // measured cells: a bound of 2000 with scale 1000 and unit "ms" reads "2 ms". With one, it is a
  // plain ratio, such as "1.5x".
  if (comparison.comparedWith.empty()) {
    return relation + formatNumber(goal.bound / comparison.scale) + " " + comparison.unit;
  }
  return relation + formatNumber(goal.bound) + "x";
}

// The side of a comparison that a benchmark measures: the last part of its
// name, after the figure.
std::string sideOf(const std::string& benchmark) {
  // Without a slash, rfind returns npos, and adding 1 wraps it to 0, so the whole name is kept.
  return benchmark.substr(benchmark.rfind('/') + 1);
}

constexpr Spread kNoSpread{kNoValue, kNoValue, kNoValue};

// Takes a copy because sorting the stored values would break their pairing by repetition. The
// values must not be empty; values() ensures this by returning null for an empty list. For {4, 1,
// 3, 2} the middle index is 2 and the median is (2 + 3) / 2 = 2.5.
Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  const double median =
      values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {values.front(), median, values.back()};
}

void appendSpread(std::vector<std::string>& line,
                  const Spread& spread,
                  double scale,
                  const std::string& suffix) {
  for (const double value : {spread.min, spread.median, spread.max}) {
    line.push_back(std::isnan(value) ? "-" : formatNumber(value / scale) + suffix);
  }
}

nlohmann::json spreadJson(const Spread& spread) {
  return {{"min", spread.min}, {"median", spread.median}, {"max", spread.max}};
}

// Lines of cells as a Markdown table, the first line its header.
void printLines(std::ostream& out, const std::vector<std::vector<std::string>>& lines) {
  // The header fixes the number of columns: there must be at least one line, and none may have
  // more cells than the first.
  std::vector<std::size_t> widths(lines.front().size(), 0);
  for (const auto& line : lines) {
    for (std::size_t column = 0; column < line.size(); ++column) {
      widths[column] = std::max(widths[column], line[column].size());
    }
  }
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
        // The extra 2 covers the space on either side of a cell.
        out << std::string(width + 2, '-') << '|';
      }
      out << '\n';
    }
  }
}

}  // namespace

void addComparison(Comparison comparison) {
  comparisons().push_back(std::move(comparison));
}

bool SummaryReporter::ReportContext(const Context& context) {
  // Zero cores means no context has been reported yet, so later passes with the same reporter
  // don't repeat the message.
  if (mCores == 0) {
    std::cerr << "running benchmarks on " << context.cpu_info.num_cpus << " cores ";
  }
  mCores = context.cpu_info.num_cpus;
  return true;
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregate runs, such as the library's own mean or median, would otherwise be counted as
    // extra repetitions.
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

// Null means the benchmark or counter gave no values. The pointer refers into mValues, so use it
// before more runs are reported.
const std::vector<double>* SummaryReporter::values(const std::string& benchmark,
                                                   const std::string& counter) const {
  const auto found = mValues.find(benchmark);
  if (found == mValues.end()) {
    return nullptr;
  }
  const auto values = found->second.find(counter);
  if (values == found->second.end() || values->second.empty()) {
    return nullptr;
  }
  return &values->second;
}

// Each repetition of the measured side against the same repetition of the
// other side, or against its fastest.
bool SummaryReporter::makeRow(const Comparison& comparison, Row& row) const {
  const std::vector<double>* measured = values(comparison.measured, comparison.counter);
  if (measured == nullptr) {
    return false;
  }
  row.measured = spreadOf(*measured);
  row.repetitions = measured->size();
  if (comparison.comparedWith.empty()) {
    row.met = meets(comparison.goal, row.measured.median);
    return true;
  }
  const std::vector<double>* compared = values(comparison.comparedWith, comparison.counter);
  if (compared == nullptr) {
    return false;
  }
  row.comparedWith = spreadOf(*compared);
  std::vector<double> ratios;
  // Measured {10, 12, 9} against {5, 4, 6} gives 2, 3 and 1.5, median 2, by same repetition;
  // against the fastest, 4, it gives 2.5, 3 and 2.25, median 2.5. Repetitions without a
  // counterpart are left out of the ratios.
  for (std::size_t i = 0; i < std::min(measured->size(), compared->size()); ++i) {
    const double other =
        comparison.against == Comparison::Against::kFastest ? row.comparedWith.min : (*compared)[i];
    ratios.push_back((*measured)[i] / other);
  }
  row.ratio = spreadOf(ratios);
  row.met = meets(comparison.goal, row.ratio.median);
  return true;
}

std::vector<SummaryReporter::Row> SummaryReporter::rows() const {
  std::vector<Row> rows;
  for (const Comparison& comparison : comparisons()) {
    // Rows point into the registered list, so adding a comparison while they are in use could
    // leave the pointers dangling.
    Row row{&comparison, kNoSpread, kNoSpread, kNoSpread, true, 0};
    if (makeRow(comparison, row)) {
      rows.push_back(row);
    }
  }
  // Figures in the order of their numbers, rows of one figure as added.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& left, const Row& right) {
    // Compares numbers, not text, so "10" comes after "9", while "7a" and "7b" tie and keep their
    // order. A figure must begin with a number, or stoi throws.
    return std::stoi(left.comparison->figure) < std::stoi(right.comparison->figure);
  });
  return rows;
}

void SummaryReporter::printTable(std::ostream& out) const {
  const std::vector<std::string> header = {
      "Figure", "Unit",      "Measured", "min", "median", "max", "Compared with", "min", "median",
      "max",    "Ratio min", "median",   "max", "Goal",   "Met"};
  std::vector<std::vector<std::string>> lines = {header};
  for (const Row& row : rows()) {
    const Comparison& comparison = *row.comparison;
    const double scale = comparison.scale;
    const bool fastest = comparison.against == Comparison::Against::kFastest;
    std::vector<std::string> line = {comparison.figure, comparison.unit,
                                     sideOf(comparison.measured)};
    appendSpread(line, row.measured, scale, "");
    line.push_back(comparison.comparedWith.empty()
                       ? "-"
                       : sideOf(comparison.comparedWith) + (fastest ? " (its min)" : ""));
    appendSpread(line, row.comparedWith, scale, "");
    // The scale cancels out in a ratio, hence 1 here.
    appendSpread(line, row.ratio, 1, "x");
    line.push_back(describeGoal(comparison));
    line.push_back(comparison.goal.kind == Goal::Kind::kNone ? "-" : (row.met ? "yes" : "NO"));
    lines.push_back(std::move(line));
  }
  out << "\nMinimum, median and maximum over repetitions (ratios taken repetition by "
         "repetition), "
      << mCores << " cores\n";
  printLines(out, lines);
}

nlohmann::json SummaryReporter::toJson() const {
  nlohmann::json figures = nlohmann::json::array();
  for (const Row& row : rows()) {
    const Comparison& comparison = *row.comparison;
    // Spreads go out as raw counter values; a reader divides by table_scale to get the table's
    // numbers.
    nlohmann::json figure = {
        {"figure", comparison.figure},     {"counter", comparison.counter},
        {"table_unit", comparison.unit},   {"table_scale", comparison.scale},
        {"measured", comparison.measured}, {"measured_spread", spreadJson(row.measured)},
        {"repetitions", row.repetitions}};
    // Without a comparison these spreads are NaN, which JSON cannot express as a number, so the
    // keys are left out.
    if (!comparison.comparedWith.empty()) {
      figure["compared_with"] = comparison.comparedWith;
      figure["compared_with_spread"] = spreadJson(row.comparedWith);
      figure["ratio_spread"] = spreadJson(row.ratio);
      figure["ratio_against"] = comparison.against == Comparison::Against::kFastest
                                    ? "fastest repetition"
                                    : "same repetition";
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
