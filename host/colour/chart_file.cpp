#include "host/colour/chart_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "host/colour/chart_error.h"
#include "host/colour/lcms_context.h"

namespace zelk::host::colour {
namespace {

using ColourFields = std::array<const char*, 3>;

constexpr ColourFields kLabFields{"LAB_L", "LAB_A", "LAB_B"};
constexpr ColourFields kXyzFields{"XYZ_X", "XYZ_Y", "XYZ_Z"};

[[noreturn]] void fail(const std::string& problem) {
  throw ChartError(problem);
}

It8Handle load(const std::filesystem::path& file,
               const std::string& name,
               const LcmsContext& context) {
  if (!std::ifstream(file, std::ios::binary)) {
    fail("cannot read " + name + ": no such file or not readable");
  }
  It8Handle it8(cmsIT8LoadFromFile(context.get(), file.string().c_str()));
  if (!it8) {
    fail(name + " is not a CGATS file: " + context.errors());
  }
  return it8;
}

const char* cell(cmsHANDLE it8, int row, const char* field) {
  return cmsIT8GetDataRowCol(it8, row, cmsIT8FindDataFormat(it8, field));
}

bool hasFields(cmsHANDLE it8, const ColourFields& fields) {
  for (const char* field : fields) {
    if (cmsIT8FindDataFormat(it8, field) < 0) {
      return false;
    }
  }
  return true;
}

double number(cmsHANDLE it8, int row, const char* field, const std::string& where) {
  const char* text = cell(it8, row, field);
  double value = 0.0;
  const std::string_view view = text == nullptr ? std::string_view{} : std::string_view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (view.empty() || error != std::errc{} || end != view.data() + view.size() ||
      !std::isfinite(value)) {
    fail(where + ": " + field + " " + std::string(view) + " is not a number");
  }
  return value;
}

LabValue readLab(cmsHANDLE it8, int row, bool fromXyz, const std::string& where) {
  const ColourFields& fields = fromXyz ? kXyzFields : kLabFields;
  const std::array<double, 3> values{number(it8, row, fields[0], where),
                                     number(it8, row, fields[1], where),
                                     number(it8, row, fields[2], where)};
  if (!fromXyz) {
    return {values[0], values[1], values[2]};
  }
  const cmsCIEXYZ xyz{values[0] / 100.0, values[1] / 100.0, values[2] / 100.0};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  return {lab.L, lab.a, lab.b};
}

}  // namespace

Chart readChartFile(const std::filesystem::path& file, const std::string& name) {
  LcmsContext context;
  const It8Handle it8 = load(file, name, context);
  if (cmsIT8FindDataFormat(it8.get(), "SAMPLE_ID") < 0) {
    fail(name + " has no SAMPLE_ID field");
  }
  const bool hasLab = hasFields(it8.get(), kLabFields);
  if (!hasLab && !hasFields(it8.get(), kXyzFields)) {
    fail(name + " has neither LAB_L LAB_A LAB_B nor XYZ_X XYZ_Y XYZ_Z fields");
  }
  const auto rows = static_cast<int>(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"));
  if (rows <= 0) {
    fail(name + " holds no patches");
  }
  Chart chart{name, {}};
  std::map<std::string, int> rowOfId;
  for (int row = 0; row < rows; ++row) {
    const char* id = cell(it8.get(), row, "SAMPLE_ID");
    const std::string where = name + " data line " + std::to_string(row + 1);
    if (id == nullptr || *id == '\0') {
      fail(where + " has no SAMPLE_ID");
    }
    if (const auto [earlier, added] = rowOfId.emplace(id, row + 1); !added) {
      fail(where + ": SAMPLE_ID " + id + " also names data line " +
           std::to_string(earlier->second));
    }
    chart.patches.push_back({id, readLab(it8.get(), row, !hasLab, where + " (" + id + ")")});
  }
  return chart;
}

}  // namespace zelk::host::colour
