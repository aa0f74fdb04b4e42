#include "host/colour/chart_file.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "host/colour/cgats_text.h"
#include "host/colour/chart_error.h"
#include "host/colour/lcms_context.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using ColourFields = std::array<const char*, 3>;

constexpr ColourFields kLabFields{"LAB_L", "LAB_A", "LAB_B"};
constexpr ColourFields kXyzFields{"XYZ_X", "XYZ_Y", "XYZ_Z"};

[[noreturn]] void fail(const std::string& problem) {
  throw ChartError(problem);
}

}  // namespace

// A pipe or FIFO (--chart <(...), /dev/stdin) has its text only once.
std::string readWholeFile(const std::filesystem::path& file, const std::string& name) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    fail("cannot read " + name + ": " + std::strerror(errno));
  }
  std::string text;
  char chunk[64 * 1024];
  std::size_t read = 0;
  errno = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, stream)) > 0 && text.size() <= kLongestChart) {
    text.append(chunk, read);
  }
  const int error = std::ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(stream);
  if (error != 0) {
    fail("cannot read " + name + ": " + std::strerror(error));
  }
  if (text.size() > kLongestChart) {
    fail(name + " is longer than " + std::to_string(kLongestChart) + " bytes");
  }
  return text;
}

namespace {

It8Handle load(std::string_view text, const std::string& name, const LcmsContext& context) {
  if (text.empty()) {
    fail(name + " is empty");  // which Little CMS would not read but assert against
  }
  It8Handle it8(
      cmsIT8LoadFromMem(context.get(), text.data(), static_cast<cmsUInt32Number>(text.size())));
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
  return parseChart(readWholeFile(file, name), name);
}

Chart parseChart(std::string_view text, const std::string& name) {
  LcmsContext context;
  const It8Handle it8 = load(text, name, context);
  if (cmsIT8FindDataFormat(it8.get(), "SAMPLE_ID") < 0) {
    fail(name + " has no SAMPLE_ID field");
  }
  const bool hasLab = hasFields(it8.get(), kLabFields);
  if (!hasLab && !hasFields(it8.get(), kXyzFields)) {
    fail(name + " has neither LAB_L LAB_A LAB_B nor XYZ_X XYZ_Y XYZ_Z fields");
  }
  const double sets = cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS");
  if (!(sets >= 1)) {
    fail(name + " holds no patches");
  }
  if (sets > kMostPatches) {
    fail(name + " has NUMBER_OF_SETS " + numberText(sets) + ", more than the " +
         std::to_string(kMostPatches) + " patches that a chart may have");
  }
  const auto rows = static_cast<int>(sets);
  const bool hasLocations = cmsIT8FindDataFormat(it8.get(), "SAMPLE_LOC") >= 0;
  Chart chart{name, {}};
  std::map<std::string, int> rowOfId;
  for (int row = 0; row < rows; ++row) {
    const char* id = cell(it8.get(), row, "SAMPLE_ID");
    const std::string where = name + " data line " + std::to_string(row + 1);
    if (id == nullptr || *id == '\0') {
      fail(where + " has no SAMPLE_ID");
    }
    if (!fieldText(id)) {
      fail(where + ": SAMPLE_ID " + id +
           " cannot be written to a record (a double quote and a space)");
    }
    if (const auto [earlier, added] = rowOfId.emplace(id, row + 1); !added) {
      fail(where + ": SAMPLE_ID " + id + " also names data line " +
           std::to_string(earlier->second));
    }
    const char* location = hasLocations ? cell(it8.get(), row, "SAMPLE_LOC") : nullptr;
    chart.patches.push_back({id, readLab(it8.get(), row, !hasLab, where + " (" + id + ")"),
                             location == nullptr ? "" : location});
  }
  return chart;
}

}  // namespace zelk::host::colour
