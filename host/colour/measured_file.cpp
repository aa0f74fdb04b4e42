/*
 * Reads CGATS text into rows and pairs those rows one to one with a chart's patches.
 * parseMeasurements checks the columns and the row count before it reads a cell, so the per-row
 * code can rely on the fields it asks for. matchMeasurements then picks one key for the whole
 * file, indexes the chart by it and puts each row at its patch's index, which turns file order
 * into chart order. Problems found on the way leave through fail() as a ChartError, so no partial
 * result is returned.
 */
#include "host/colour/measured_file.h"

#include <array>
#include <cmath>
#include <map>

#include "host/colour/chart_error.h"
#include "host/colour/chart_file.h"
#include "host/colour/lcms_context.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

constexpr std::array<const char*, 3> kLabFields{"LAB_L", "LAB_A", "LAB_B"};

[[noreturn]] void fail(const std::string& problem) {
  throw ChartError(problem);
}

bool hasField(cmsHANDLE it8, const char* field) {
  return cmsIT8FindDataFormat(it8, field) >= 0;
}

// The text of a field that the table has; "" for an empty cell.
std::string cellText(cmsHANDLE it8, int row, const char* field) {
  // The library owns the cell's characters, so they are copied into a string that can outlive the
  // handle.
  const char* cell = cmsIT8GetDataRowCol(it8, row, cmsIT8FindDataFormat(it8, field));
  return cell == nullptr ? "" : cell;
}

LabValue readLab(cmsHANDLE it8, int row, const std::string& where) {
  std::array<double, 3> values{};
  for (std::size_t component = 0; component < 3; ++component) {
    const std::string cell = cellText(it8, row, kLabFields[component]);
    const auto value = readNumber(cell);
    if (!value || !std::isfinite(*value)) {
      fail(where + ": " + kLabFields[component] + " " + cell + " is not a number");
    }
    values[component] = *value;
  }
  return {values[0], values[1], values[2]};
}

// Which of a row's keys matching goes by.
enum class Key { kId, kLocation };

const char* fieldOf(Key key) {
  return key == Key::kId ? "SAMPLE_ID" : "SAMPLE_LOC";
}

const std::string& keyOf(const MeasuredPatch& patch, Key key) {
  return key == Key::kId ? patch.id : patch.location;
}

const std::string& keyOf(const Patch& patch, Key key) {
  return key == Key::kId ? patch.id : patch.location;
}

std::string where(const Measurements& measurements, const MeasuredPatch& patch) {
  return measurements.name + " data line " + std::to_string(patch.line);
}

// Whether no SAMPLE_ID of the file stands in two rows.
bool idsUnique(const Measurements& measurements) {
  // An empty SAMPLE_ID counts as a value here: two rows with empty cells are a repeat, which sends
  // matchingKey to SAMPLE_LOC, while a single one passes and is refused later in
  // matchMeasurements.
  std::map<std::string, int> lines;
  for (const MeasuredPatch& patch : measurements.patches) {
    if (!lines.emplace(patch.id, patch.line).second) {
      return false;
    }
  }
  return true;
}

// SAMPLE_ID, unless the file has none or repeats one; then SAMPLE_LOC, which
// the chart must have too.
Key matchingKey(const Measurements& measurements, const Chart& chart) {
  if (measurements.hasIds && idsUnique(measurements)) {
    return Key::kId;
  }
  const std::string why = measurements.hasIds ? " repeats a SAMPLE_ID" : " has no SAMPLE_ID";
  if (!measurements.hasLocations) {
    fail(measurements.name + why + " and no SAMPLE_LOC to match the chart's patches by");
  }
  // Checked before patchesByKey runs, which would otherwise report two patches without a location
  // as sharing an empty one.
  for (const Patch& patch : chart.patches) {
    if (patch.location.empty()) {
      fail(measurements.name + why + ", so it is matched by SAMPLE_LOC, but patch " + patch.id +
           " of " + chart.name + " has no SAMPLE_LOC");
    }
  }
  return Key::kLocation;
}

// The chart's patches by key; each key must name one patch.
std::map<std::string, std::size_t> patchesByKey(const Chart& chart, Key key) {
  std::map<std::string, std::size_t> patches;
  for (std::size_t index = 0; index < chart.patches.size(); ++index) {
    const Patch& patch = chart.patches[index];
    // emplace leaves an existing entry alone, so on a clash the iterator leads to the first patch:
    // if indexes 0 and 5 share a key, the message names the ids of both.
    if (const auto [earlier, added] = patches.emplace(keyOf(patch, key), index); !added) {
      fail(chart.name + ": " + fieldOf(key) + " " + keyOf(patch, key) + " names patches " +
           chart.patches[earlier->second].id + " and " + patch.id);
    }
  }
  return patches;
}

}  // namespace

Measurements readMeasurementFile(const std::filesystem::path& file, const std::string& name) {
  return parseMeasurements(readWholeFile(file, name), name);
}

Measurements parseMeasurements(std::string_view text, const std::string& name) {
  if (text.empty()) {
    fail(name + " is empty");  // which Little CMS would not read but assert against
  }
  LcmsContext context;
  // Declared after the context so that it is destroyed first: the handle has to be freed while its
  // context still exists.
  const It8Handle it8(
      cmsIT8LoadFromMem(context.get(), text.data(), static_cast<cmsUInt32Number>(text.size())));
  if (!it8) {
    fail(name + " is not a CGATS file: " + context.errors());
  }
  Measurements measurements{
      name, hasField(it8.get(), "SAMPLE_ID"), hasField(it8.get(), "SAMPLE_LOC"), {}};
  if (!measurements.hasIds && !measurements.hasLocations) {
    fail(name + " has neither a SAMPLE_ID nor a SAMPLE_LOC field");
  }
  for (const char* field : kLabFields) {
    if (!hasField(it8.get(), field)) {
      fail(name + " has no LAB_L LAB_A LAB_B fields");
    }
  }
  const double sets = cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS");
  // Written as a negated range so that NaN, whose comparisons are false, is refused too. A
  // fraction passes and is cut by the cast below: 2.5 reads two rows.
  if (!(sets >= 1 && sets <= kMostPatches)) {
    fail(name + " has NUMBER_OF_SETS " + numberText(sets) + ": it must hold from 1 to " +
         std::to_string(kMostPatches) + " measurements");
  }
  for (int row = 0; row < static_cast<int>(sets); ++row) {
    MeasuredPatch& patch = measurements.patches.emplace_back();
    patch.line = row + 1;
    patch.id = measurements.hasIds ? cellText(it8.get(), row, "SAMPLE_ID") : "";
    patch.location = measurements.hasLocations ? cellText(it8.get(), row, "SAMPLE_LOC") : "";
    patch.lab = readLab(it8.get(), row, where(measurements, patch));
  }
  return measurements;
}

std::vector<LabValue> matchMeasurements(const Measurements& measurements, const Chart& chart) {
  const Key key = matchingKey(measurements, chart);
  const auto patches = patchesByKey(chart, key);
  // One slot per chart patch, null until a row claims it. The pointers lead into measurements,
  // which does not change during the call.
  std::vector<const MeasuredPatch*> matched(chart.patches.size(), nullptr);
  for (const MeasuredPatch& row : measurements.patches) {
    const std::string& name = keyOf(row, key);
    if (name.empty()) {
      fail(where(measurements, row) + " has no " + fieldOf(key));
    }
    const auto patch = patches.find(name);
    if (patch == patches.end()) {
      fail(where(measurements, row) + ": " + fieldOf(key) + " " + name + " is no patch of " +
           chart.name);
    }
    // Only a SAMPLE_LOC can clash here, as matchingKey chooses SAMPLE_ID only when no two rows
    // share one.
    if (const MeasuredPatch* earlier = matched[patch->second]; earlier != nullptr) {
      fail(where(measurements, row) + ": " + fieldOf(key) + " " + name + " also names data line " +
           std::to_string(earlier->line));
    }
    matched[patch->second] = &row;
  }
  std::vector<LabValue> values;
  values.reserve(chart.patches.size());
  for (std::size_t index = 0; index < chart.patches.size(); ++index) {
    const Patch& patch = chart.patches[index];
    // Each row has claimed a slot of its own by now, so 23 rows for a chart of 24 patches leave
    // one null slot, reported here.
    if (matched[index] == nullptr) {
      fail("patch " + patch.id + " of " + chart.name + " (" + fieldOf(key) + " " +
           keyOf(patch, key) + ") has no measurement in " + measurements.name);
    }
    values.push_back(matched[index]->lab);
  }
  return values;
}

}  // namespace zelk::host::colour
