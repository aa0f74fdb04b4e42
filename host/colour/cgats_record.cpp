#include "host/colour/cgats_record.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <system_error>
#include <utility>

#include "host/colour/cgats_text.h"
#include "host/colour/chart_file.h"
#include "host/colour/lcms_context.h"
#include "host/control_escape.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

std::string descriptor(const RecordedJob& job, int sensor) {
  std::string text = "client " + job.client + ", job " + std::to_string(job.number) + ", sensor " +
                     std::to_string(sensor);
  return keywordValue(job.chart ? text + ", chart " + job.chart->name : text);
}

// The fields of a record of `chart` (null for a job of no chart): the
// chart's names and device values, and the measured L*a*b*.
std::vector<const char*> recordFields(const Chart* chart) {
  std::vector<const char*> fields{"SAMPLE_ID"};
  if (chart != nullptr && chart->hasLocations) {
    fields.push_back("SAMPLE_LOC");
  }
  if (chart != nullptr) {
    const auto& device = deviceFieldNames(chart->device);
    fields.insert(fields.end(), device.begin(), device.end());
  }
  fields.insert(fields.end(), {"LAB_L", "LAB_A", "LAB_B"});
  return fields;
}

// The header keywords that a colour tool reads the values by: the device,
// what the values are, and the conditions of the L*a*b* values (D50, the
// 2 degree observer), as CGATS.17's WEIGHTING_FUNCTION pairs.
void describeValues(cmsHANDLE it8, const Chart* chart) {
  const DeviceSpace device = chart != nullptr ? chart->device : DeviceSpace::kNone;
  cmsIT8SetPropertyStr(it8, "DEVICE_CLASS", "OUTPUT");
  cmsIT8SetPropertyStr(it8, "COLOR_REP",
                       device == DeviceSpace::kCmyk  ? "CMYK_LAB"
                       : device == DeviceSpace::kRgb ? "RGB_LAB"
                                                     : "LAB");
  cmsIT8SetPropertyMulti(it8, "WEIGHTING_FUNCTION", "ILLUMINANT", "D50");
  cmsIT8SetPropertyMulti(it8, "WEIGHTING_FUNCTION", "OBSERVER", "2 degree");
}

// `value` in the fewest digits that read back as it, without an exponent:
// Little CMS 2.14 misreads a number such as 1e-04 in a data line.
std::string deviceText(double value) {
  char text[400];  // room for any double: at most 309 digits before the point, 342 in all
  return std::string(text,
                     std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
}

// Sets a string field of a row: quoted so that it reads back the same.
Status setName(cmsHANDLE it8, int row, int column, const char* field, const std::string& text) {
  const auto quoted = fieldText(text);
  if (!quoted) {
    return Status::Error(std::string(field) + " " + escapeControlCharacters(text) +
                         " cannot be written in a CGATS file");
  }
  cmsIT8SetDataRowCol(it8, row, column, quoted->c_str());
  return {};
}

// Fills one row: the patch's names and device values from the chart, the
// L*a*b* that the sensor measured.
Status fillRow(cmsHANDLE it8, int row, const RecordedJob& job, const RecordedValue& value) {
  const Chart* chart = job.chart.get();
  const bool ofChart = chart != nullptr && value.patch < chart->patches.size();
  int column = 0;
  Status set = setName(it8, row, column++, "SAMPLE_ID",
                       ofChart ? chart->patches[value.patch].id : patchName(job, value.patch));
  if (set.ok() && chart != nullptr && chart->hasLocations) {
    set = setName(it8, row, column++, "SAMPLE_LOC",
                  ofChart ? chart->patches[value.patch].location : "-");
  }
  const std::size_t channels = chart != nullptr ? channelsOf(chart->device) : 0;
  for (std::size_t channel = 0; set.ok() && channel < channels; ++channel) {
    const double device = ofChart ? chart->deviceValues[value.patch * channels + channel] : 0.0;
    cmsIT8SetDataRowCol(it8, row, column++, deviceText(device).c_str());
  }
  // Two decimals, the engine's steps; formatted here, many times faster
  // than Little CMS's formatter of doubles.
  for (const double component : {value.lab.lightness, value.lab.a, value.lab.b}) {
    cmsIT8SetDataRowCol(it8, row, column++, twoDecimals(component).c_str());
  }
  return set;
}

// Fills the table of one sensor: its header and one row per patch.
Status fill(cmsHANDLE it8, const RecordedJob& job, int sensor, const std::string& created) {
  const std::vector<RecordedValue>& patches = job.sensors[sensor - 1];
  cmsIT8SetSheetType(it8, "CTI3");
  cmsIT8SetPropertyStr(it8, "ORIGINATOR", "zelk-host");
  cmsIT8SetPropertyStr(it8, "DESCRIPTOR", descriptor(job, sensor).c_str());
  cmsIT8SetPropertyStr(it8, "CREATED", keywordValue(created).c_str());
  describeValues(it8, job.chart.get());
  cmsIT8SetPropertyDbl(it8, "SKIPPED_MEASUREMENTS", job.skipped);
  const std::vector<const char*> fields = recordFields(job.chart.get());
  cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", static_cast<double>(fields.size()));
  for (std::size_t field = 0; field < fields.size(); ++field) {
    cmsIT8SetDataFormat(it8, static_cast<int>(field), fields[field]);
  }
  cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", static_cast<double>(patches.size()));
  for (std::size_t row = 0; row < patches.size(); ++row) {
    if (const Status filled = fillRow(it8, static_cast<int>(row), job, patches[row]);
        !filled.ok()) {
      return filled;
    }
  }
  return {};
}

bool plain(char character) {
  return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '.' ||
         character == '-' || character == '_';
}

void appendEscape(std::string& name, char character) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(character);
  name += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
}

// FNV-1a, 64 bits: the same name gives the same hash on every run.
std::uint64_t nameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char character : name) {
    hash = (hash ^ static_cast<unsigned char>(character)) * 0x100000001b3u;
  }
  return hash;
}

// Refuses a client folder that is a link: records go where the folder
// stands, not where a link placed there points.
Status clientFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return Status::Error("cannot create " + folder.string() + ": " + error.message());
  }
  if (std::filesystem::is_symlink(folder, error)) {
    return Status::Error("cannot write into " + folder.string() +
                         ": it is a symbolic link, which records are not written through");
  }
  return {};
}

// Room for the text of a record of `rows` rows of `fields` fields: more
// than a chart's names and values take but for unusually long names.
std::size_t expectedSize(std::size_t rows, std::size_t fields) {
  return 4096 + rows * (fields * 8 + 2);
}

// The text of the filled record `it8`. Asked for the size first, Little
// CMS lays a record out twice; laid out into room enough, once. It says how
// much it needed (the terminating NUL too), and a text that did not fit is
// laid out again into that much.
Result<std::string> laidOut(cmsHANDLE it8, const LcmsContext& context, std::size_t expected) {
  std::string text(expected, '\0');
  for (;;) {
    auto size = static_cast<cmsUInt32Number>(text.size());
    if (!cmsIT8SaveToMem(it8, text.data(), &size) || size == 0) {
      return Status::Error("Little CMS could not lay out the record: " + context.errors());
    }
    if (size <= text.size()) {
      text.resize(size - 1);
      text.shrink_to_fit();
      return text;
    }
    text.assign(size, '\0');
  }
}

}  // namespace

std::string clientFolderName(std::string_view client) {
  const bool dotsAlone = client.find_first_not_of('.') == std::string_view::npos;
  std::string name;
  std::size_t cut = 0;  // the length of the name before the escape that passes the limit
  for (const char character : client) {
    if (plain(character) && !(dotsAlone && character == '.')) {
      name += character;
    } else {
      appendEscape(name, character);
    }
    cut = name.size() <= kLongestFolderName - 17 ? name.size() : cut;
  }
  if (name.size() <= kLongestFolderName) {
    return name;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name.resize(cut);
  name += '~';
  const std::uint64_t hash = nameHash(client);
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHex[(hash >> shift) & 0xF];
  }
  return name;
}

std::filesystem::path recordPath(const std::filesystem::path& folder,
                                 const RecordedJob& job,
                                 int sensor) {
  return folder / clientFolderName(job.client) /
         ("job-" + std::to_string(job.number) + "-sensor-" + std::to_string(sensor) + ".ti3");
}

Result<std::string> recordText(const RecordedJob& job, int sensor, const std::string& created) {
  LcmsContext context;
  const It8Handle it8(cmsIT8Alloc(context.get()));
  if (const Status filled = fill(it8.get(), job, sensor, created); !filled.ok()) {
    return filled;
  }
  return laidOut(
      it8.get(), context,
      expectedSize(job.sensors[sensor - 1].size(), recordFields(job.chart.get()).size()));
}

RecordWriter::RecordWriter(std::filesystem::path folder, std::string created, OutputFiles& files)
    : mFolder(std::move(folder)), mCreated(std::move(created)), mFiles(files) {}

RecordWriter::Texts RecordWriter::texts(const RecordedJob& job) const {
  Texts texts;
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    texts.push_back(recordText(job, sensor, mCreated));
  }
  return texts;
}

std::vector<std::string> RecordWriter::write(const RecordedJob& job) {
  return write(job, texts(job));
}

std::vector<std::string> RecordWriter::write(const RecordedJob& job, const Texts& texts) {
  std::vector<std::string> problems;
  auto [checked, first] = mClientFolders.try_emplace(job.client);
  if (first) {
    checked->second = clientFolder(mFolder / clientFolderName(job.client));
    if (!checked->second.ok()) {
      problems.push_back(checked->second.message());
    }
  }
  for (int sensor = 1; checked->second.ok() && sensor <= kSensorCount; ++sensor) {
    const std::filesystem::path file = recordPath(mFolder, job, sensor);
    const auto& text = texts[sensor - 1];
    const Status written =
        text.ok() ? mFiles.write(file, text.value())
                  : Status::Error("cannot write " + file.string() + ": " + text.status().message());
    if (!written.ok()) {
      problems.push_back(written.message());
    }
  }
  return problems;
}

std::vector<std::string> writeRecords(const std::filesystem::path& folder,
                                      const std::vector<RecordedJob>& jobs,
                                      const std::string& created,
                                      OutputFiles& files) {
  RecordWriter writer(folder, created, files);
  std::vector<std::string> problems;
  for (const RecordedJob& job : jobs) {
    std::vector<std::string> more = writer.write(job);
    std::move(more.begin(), more.end(), std::back_inserter(problems));
  }
  return problems;
}

std::string creationTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace zelk::host::colour
