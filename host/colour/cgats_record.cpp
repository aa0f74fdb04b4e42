#include "host/colour/cgats_record.h"

#include <cctype>
#include <ctime>
#include <memory>
#include <system_error>

#include "host/colour/lcms_context.h"

namespace zelk::host::colour {
namespace {

std::string descriptor(const RecordedJob& job, int sensor) {
  std::string text = "client " + job.client + ", job " + std::to_string(job.number) + ", sensor " +
                     std::to_string(sensor);
  return job.chart ? text + ", chart " + job.chart->name : text;
}

// Fills the table of one sensor: its header and one row per patch.
void fill(cmsHANDLE it8, const RecordedJob& job, int sensor, const std::string& created) {
  const std::vector<Patch>& patches = job.sensors[sensor - 1];
  cmsIT8SetSheetType(it8, "CTI3");
  cmsIT8SetPropertyStr(it8, "ORIGINATOR", "zelk-host");
  cmsIT8SetPropertyStr(it8, "DESCRIPTOR", descriptor(job, sensor).c_str());
  cmsIT8SetPropertyStr(it8, "CREATED", created.c_str());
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
    const int r = static_cast<int>(row);
    cmsIT8SetDataRowCol(it8, r, 0, patch.id.c_str());
    cmsIT8SetDataRowColDbl(it8, r, 1, patch.lab.lightness);
    cmsIT8SetDataRowColDbl(it8, r, 2, patch.lab.a);
    cmsIT8SetDataRowColDbl(it8, r, 3, patch.lab.b);
  }
}

std::string writeOne(const std::filesystem::path& file,
                     const RecordedJob& job,
                     int sensor,
                     const std::string& created) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    return "cannot create " + file.parent_path().string() + ": " + error.message();
  }
  LcmsContext context;
  const It8Handle it8(cmsIT8Alloc(context.get()));
  fill(it8.get(), job, sensor, created);
  if (!cmsIT8SaveToFile(it8.get(), file.string().c_str())) {
    return "cannot write " + file.string() + ": " + context.errors();
  }
  return {};
}

// The client's name as one folder name: characters other than letters,
// digits, '.', '-' and '_' become '_', and so does a name of only dots, so
// that no name reaches outside the record folder.
std::string folderName(const std::string& client) {
  std::string name = client;
  for (char& character : name) {
    const bool plain = std::isalnum(static_cast<unsigned char>(character)) != 0 ||
                       character == '.' || character == '-' || character == '_';
    character = plain ? character : '_';
  }
  if (name.find_first_not_of('.') == std::string::npos) {
    name.assign(name.size(), '_');
  }
  return name;
}

}  // namespace

std::filesystem::path recordPath(const std::filesystem::path& folder,
                                 const RecordedJob& job,
                                 int sensor) {
  return folder / folderName(job.client) /
         ("job-" + std::to_string(job.number) + "-sensor-" + std::to_string(sensor) + ".ti3");
}

std::vector<std::string> writeRecords(const std::filesystem::path& folder,
                                      const std::vector<RecordedJob>& jobs,
                                      const std::string& created) {
  std::vector<std::string> problems;
  for (const RecordedJob& job : jobs) {
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
      if (std::string problem = writeOne(recordPath(folder, job, sensor), job, sensor, created);
          !problem.empty()) {
        problems.push_back(std::move(problem));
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
