/*
 * Turns CGATS text into a Chart. The text is first reduced to a counted table, which Little CMS
 * parses from memory; the columns are then looked up once, and every row is read through those
 * column numbers. Only when all the patches are in place are their names checked against each
 * other. A problem with the chart at any stage goes through fail, which throws ChartError, so no
 * half-read chart is returned.
 */
#include "host/colour/chart_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "host/colour/cgats_counts.h"
#include "host/colour/cgats_text.h"
#include "host/colour/chart_error.h"
#include "host/colour/lcms_context.h"
#include "host/colour/whole_file.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using ColourFields = std::array<const char*, 3>;

// The order matters: readLab takes the columns as L*, a*, b* or as X, Y, Z by position.
constexpr ColourFields kLabFields{"LAB_L", "LAB_A", "LAB_B"};
constexpr ColourFields kXyzFields{"XYZ_X", "XYZ_Y", "XYZ_Z"};

[[noreturn]] void fail(const std::string& problem) {
  throw ChartError(problem);
}

// The chart's first table as Little CMS is to read it (cgats_counts.h).
CountedTable countedTable(std::string_view text, const std::string& name) {
  if (text.empty()) {
    fail(name + " is empty");
  }
  auto table = countedFirstTable(text, kMostPatches);
  if (!table.ok()) {
    fail(name + " " + table.status().message());
  }
  return std::move(table.value());
}

It8Handle load(const CountedTable& table, const std::string& name, const LcmsContext& context) {
  It8Handle it8(cmsIT8LoadFromMem(context.get(), table.text.data(),
                                  static_cast<cmsUInt32Number>(table.text.size())));
  // Little CMS returns only a null handle; the reason is what the context collected during the
  // call, so it is read here, while the context lives.
  if (!it8) {
    fail(name + " is not a CGATS file that Little CMS reads: " + context.errors());
  }
  return it8;
}

const char* cell(cmsHANDLE it8, int row, int column) {
  return cmsIT8GetDataRowCol(it8, row, column);
}

bool hasFields(cmsHANDLE it8, const ColourFields& fields) {
  for (const char* field : fields) {
    if (cmsIT8FindDataFormat(it8, field) < 0) {
      return false;
    }
  }
  return true;
}

// Ignores the case of `text` only: `start` must be given in upper case, or nothing matches.
bool startsWith(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         });
}

// Refuses a chart that has spectral fields and no colour fields, saying how
// to make one of it.
void refuseSpectralOnly(cmsHANDLE it8, const std::string& name) {
  char** names = nullptr;
  // The names belong to the table, so they are not freed here.
  const int count = cmsIT8EnumDataFormat(it8, &names);
  std::vector<std::string> spectral;
  for (int field = 0; field < count; ++field) {
    if (names[field] != nullptr &&
        (startsWith(names[field], "SPEC_") || startsWith(names[field], "SPECTRAL_"))) {
      spectral.emplace_back(names[field]);
    }
  }
  // Names the first and last spectral field in file order, as in "(SPEC_400 to SPEC_700)", or one
  // alone. Without spectral fields it returns, and the caller throws its more general message.
  if (!spectral.empty()) {
    fail(name + " holds spectral values only (" + spectral.front() +
         (spectral.size() > 1 ? " to " + spectral.back() : "") +
         "): convert them to XYZ or L*a*b* first, for example with Argyll's spec2cie");
  }
}

// Where the fields that the host reads stand in the table.
struct Columns {
  // A column of -1 means that the table lacks the field; columnsOf makes sure that `id` and
  // `location` are not both -1.
  int id = -1;
  int location = -1;
  bool fromXyz = false;
  std::array<int, 3> colour{};
  DeviceSpace device = DeviceSpace::kNone;
  // Only the first channelsOf(device) entries mean anything; the rest stay 0, which is also a
  // valid column.
  std::array<int, 4> deviceValues{};
};

Columns columnsOf(cmsHANDLE it8, const std::string& name) {
  Columns columns;
  // L*a*b* wins when the table has both sets; XYZ is used only when at least one LAB field is
  // absent.
  columns.fromXyz = !hasFields(it8, kLabFields);
  if (columns.fromXyz && !hasFields(it8, kXyzFields)) {
    refuseSpectralOnly(it8, name);
    fail(name + " has neither LAB_L LAB_A LAB_B nor XYZ_X XYZ_Y XYZ_Z fields");
  }
  columns.id = cmsIT8FindDataFormat(it8, "SAMPLE_ID");
  columns.location = cmsIT8FindDataFormat(it8, "SAMPLE_LOC");
  if (columns.id < 0 && columns.location < 0) {
    fail(name + " has neither a SAMPLE_ID nor a SAMPLE_LOC field");
  }
  const ColourFields& colour = columns.fromXyz ? kXyzFields : kLabFields;
  for (std::size_t component = 0; component < 3; ++component) {
    columns.colour[component] = cmsIT8FindDataFormat(it8, colour[component]);
  }
  // CMYK is tried first, so a table with both spaces gives CMYK. A space counts only with all its
  // fields: CMYK_C, CMYK_M and CMYK_Y without CMYK_K are ignored, and RGB is tried next.
  for (const DeviceSpace space : {DeviceSpace::kCmyk, DeviceSpace::kRgb}) {
    const auto& fields = deviceFieldNames(space);
    if (columns.device == DeviceSpace::kNone &&
        std::all_of(fields.begin(), fields.end(),
                    [it8](const char* field) { return cmsIT8FindDataFormat(it8, field) >= 0; })) {
      columns.device = space;
      for (std::size_t channel = 0; channel < fields.size(); ++channel) {
        columns.deviceValues[channel] = cmsIT8FindDataFormat(it8, fields[channel]);
      }
    }
  }
  return columns;
}

// Reads the cell as text, so that the error can quote what stands there. An absent cell becomes
// empty text, and infinities and NaN are refused along with text that readNumber does not take.
double number(cmsHANDLE it8, int row, int column, const std::string& where) {
  const char* text = cell(it8, row, column);
  const std::string_view view = text == nullptr ? std::string_view{} : std::string_view(text);
  const auto value = readNumber(view);
  if (!value || !std::isfinite(*value)) {
    char** names = nullptr;
    cmsIT8EnumDataFormat(it8, &names);
    fail(where + ": " + names[column] + " " + std::string(view) + " is not a number");
  }
  return *value;
}

// A SAMPLE_ID or SAMPLE_LOC: there, and such that a record can hold it.
std::string name(cmsHANDLE it8, int row, int column, const char* field, const std::string& where) {
  const char* text = cell(it8, row, column);
  if (text == nullptr || *text == '\0') {
    fail(where + " has no " + field);
  }
  // Only whether fieldText gives a result counts; the patch keeps the bare text, without quotes.
  if (!fieldText(text)) {
    fail(where + ": " + field + " " + text +
         " cannot be written to a record (a double quote and a space)");
  }
  return text;
}

LabValue readLab(cmsHANDLE it8, int row, const Columns& columns, const std::string& where) {
  // Braces evaluate from left to right, so of several bad values in a row the first component is
  // the one reported.
  const std::array<double, 3> values{number(it8, row, columns.colour[0], where),
                                     number(it8, row, columns.colour[1], where),
                                     number(it8, row, columns.colour[2], where)};
  if (!columns.fromXyz) {
    return {values[0], values[1], values[2]};
  }
  // The file's scale has the white's Y at 100, Little CMS's D50 white has it at 1. XYZ 96.42 100
  // 82.49 thus becomes 0.9642 1 0.8249, which is L* 100, a* 0, b* 0.
  const cmsCIEXYZ xyz{values[0] / 100.0, values[1] / 100.0, values[2] / 100.0};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  return {lab.L, lab.a, lab.b};
}

// Patches are told apart by SAMPLE_LOC where the chart has it and its
// SAMPLE_IDs do not tell them apart (a chart sheet's padding patches share
// the id 0) or it has none, by SAMPLE_ID otherwise; either way no two may
// share a name.
void tellApart(Chart& chart, bool hasIds) {
  // The keys are views of the patches' own strings, so the patches must not be changed or moved
  // while the map is in use.
  std::unordered_map<std::string_view, std::size_t> rowOfId;
  bool idsTellApart = hasIds;
  for (std::size_t row = 0; row < chart.patches.size() && idsTellApart; ++row) {
    const std::string& id = chart.patches[row].id;
    // A single id "0" is enough to give up on the ids, even when no other patch has it; so is the
    // first repeated id.
    idsTellApart = id != "0" && rowOfId.emplace(id, row).second;
  }
  // Without SAMPLE_LOC the ids have to serve even when they failed above, and the loop below then
  // reports the repeated one.
  chart.byLocation = chart.hasLocations && !idsTellApart;
  const char* field = chart.byLocation ? "SAMPLE_LOC" : "SAMPLE_ID";
  std::unordered_map<std::string_view, std::size_t> rowOfName;
  for (std::size_t row = 0; row < chart.patches.size(); ++row) {
    const std::string& name = chart.patchName(row);
    if (const auto [earlier, added] = rowOfName.emplace(name, row); !added) {
      fail(chart.name + " data line " + std::to_string(row + 1) + ": " + field + " " + name +
           " also names data line " + std::to_string(earlier->second + 1));
    }
  }
}

}  // namespace

std::string readWholeFile(const std::filesystem::path& file, const std::string& name) {
  auto text = readWholeFile(file, name, kLongestChart);
  if (!text.ok()) {
    fail(text.status().message());
  }
  return std::move(text.value());
}

Chart readChartFile(const std::filesystem::path& file, const std::string& name) {
  return parseChart(readWholeFile(file, name), name);
}

Chart parseChart(std::string_view text, const std::string& name) {
  // Declared before the handle so that it is destroyed after it: Little CMS still uses the context
  // when it frees the table.
  LcmsContext context;
  const CountedTable table = countedTable(text, name);
  const It8Handle it8 = load(table, name, context);
  const Columns columns = columnsOf(it8.get(), name);
  Chart chart;
  chart.name = name;
  chart.hasLocations = columns.location >= 0;
  chart.device = columns.device;
  const std::size_t channels = channelsOf(columns.device);
  chart.patches.reserve(table.sets);
  // Device values lie in one flat list, patch after patch: in a CMYK chart, K of row 2 is entry 2
  // * 4 + 3 = 11.
  chart.deviceValues.reserve(table.sets * channels);
  for (int row = 0; row < static_cast<int>(table.sets); ++row) {
    const std::string where = name + " data line " + std::to_string(row + 1);
    Patch patch;
    // The parameter `name` hides the function of that name, hence the qualification. Without a
    // SAMPLE_ID column the id is the data line's number from 1.
    patch.id = columns.id >= 0 ? colour::name(it8.get(), row, columns.id, "SAMPLE_ID", where)
                               : std::to_string(row + 1);
    if (chart.hasLocations) {
      patch.location = colour::name(it8.get(), row, columns.location, "SAMPLE_LOC", where);
    }
    // Errors about values also name the patch, by its location when the id is only a made-up line
    // number.
    const std::string named = where + " (" + (columns.id >= 0 ? patch.id : patch.location) + ")";
    patch.lab = readLab(it8.get(), row, columns, named);
    for (std::size_t channel = 0; channel < channels; ++channel) {
      chart.deviceValues.push_back(number(it8.get(), row, columns.deviceValues[channel], named));
    }
    chart.patches.push_back(std::move(patch));
  }
  // Has to wait for the last patch, as it compares all of them and decides which field names them.
  tellApart(chart, columns.id >= 0);
  return chart;
}

// The order of the names is the order of the channels in Chart's device values, and Columns has
// room for four at most. The lists are static, so the reference stays valid; kNone gives an empty
// one.
const std::vector<const char*>& deviceFieldNames(DeviceSpace space) {
  static const std::vector<const char*> kNone;
  static const std::vector<const char*> kCmyk{"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
  static const std::vector<const char*> kRgb{"RGB_R", "RGB_G", "RGB_B"};
  return space == DeviceSpace::kCmyk ? kCmyk : space == DeviceSpace::kRgb ? kRgb : kNone;
}

}  // namespace zelk::host::colour
