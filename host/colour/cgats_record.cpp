#include "host/colour/cgats_record.h"

#include <cctype>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "host/colour/cgats_text.h"
#include "host/colour/lcms_context.h"
#include "host/control_escape.h"

namespace zelk::host::colour {
namespace {

std::string descriptor(const RecordedJob& job, int sensor) {
  std::string text = "client " + job.client + ", job " + std::to_string(job.number) + ", sensor " +
                     std::to_string(sensor);
  return keywordValue(job.chart ? text + ", chart " + job.chart->name : text);
}

// Fills the table of one sensor: its header and one row per patch.
Status fill(cmsHANDLE it8, const RecordedJob& job, int sensor, const std::string& created) {
  const std::vector<Patch>& patches = job.sensors[sensor - 1];
  cmsIT8SetSheetType(it8, "CTI3");
  cmsIT8SetPropertyStr(it8, "ORIGINATOR", "zelk-host");
  cmsIT8SetPropertyStr(it8, "DESCRIPTOR", descriptor(job, sensor).c_str());
  cmsIT8SetPropertyStr(it8, "CREATED", keywordValue(created).c_str());
  cmsIT8SetPropertyDbl(it8, "SKIPPED_MEASUREMENTS", job.skipped);
  cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", 4);
  const char* const fields[] = {"SAMPLE_ID", "LAB_L", "LAB_A", "LAB_B"};
  for (int field = 0; field < 4; ++field) {
    cmsIT8SetDataFormat(it8, field, fields[field]);
  }
  cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", static_cast<double>(patches.size()));
  cmsIT8DefineDblFormat(it8, "%.2f");
  for (std::size_t row = 0; row < patches.size(); ++row) {
    const Patch& patch = patches[row];
    const auto id = fieldText(patch.id);
    if (!id) {
      return Status::Error("SAMPLE_ID " + escapeControlCharacters(patch.id) +
                           " cannot be written in a CGATS file");
    }
    const int r = static_cast<int>(row);
    cmsIT8SetDataRowCol(it8, r, 0, id->c_str());
    cmsIT8SetDataRowColDbl(it8, r, 1, patch.lab.lightness);
    cmsIT8SetDataRowColDbl(it8, r, 2, patch.lab.a);
    cmsIT8SetDataRowColDbl(it8, r, 3, patch.lab.b);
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
  cmsUInt32Number size = 0;
  if (!cmsIT8SaveToMem(it8.get(), nullptr, &size) || size == 0) {
    return Status::Error("Little CMS could not lay out the record: " + context.errors());
  }
  std::string text(size, '\0');
  if (!cmsIT8SaveToMem(it8.get(), text.data(), &size)) {
    return Status::Error("Little CMS could not lay out the record: " + context.errors());
  }
  text.resize(text.find('\0'));  // the size counts the terminating NUL
  return text;
}

std::vector<std::string> writeRecords(const std::filesystem::path& folder,
                                      const std::vector<RecordedJob>& jobs,
                                      const std::string& created,
                                      OutputFiles& files) {
  std::vector<std::string> problems;
  std::string checkedClient;
  Status folderStatus;
  for (const RecordedJob& job : jobs) {
    if (checkedClient.empty() || job.client != checkedClient) {
      checkedClient = job.client;
      folderStatus = clientFolder(folder / clientFolderName(job.client));
      if (!folderStatus.ok()) {
        problems.push_back(folderStatus.message());
      }
    }
    for (int sensor = 1; folderStatus.ok() && sensor <= kSensorCount; ++sensor) {
      const std::filesystem::path file = recordPath(folder, job, sensor);
      auto text = recordText(job, sensor, created);
      const Status written =
          text.ok()
              ? files.write(file, text.value())
              : Status::Error("cannot write " + file.string() + ": " + text.status().message());
      if (!written.ok()) {
        problems.push_back(written.message());
      }
    }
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
