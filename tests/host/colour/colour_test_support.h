// What the colour workflow's tests share: scratch folders, small chart
// files, measurement results laid out as the module delivers them, outside
// programs run, and Argyll's colverify run as an outside checker.
#ifndef ZELK_TESTS_HOST_COLOUR_COLOUR_TEST_SUPPORT_H_
#define ZELK_TESTS_HOST_COLOUR_COLOUR_TEST_SUPPORT_H_

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/chart.h"
#include "host/colour/recorder.h"
#include "host/scenario.h"
#include "interfaces/measurement.h"

namespace zelk::host::colour::testing {

// A fresh folder for the running test, under the system's temporary folder;
// one of this process's, as builds of other trees may run the same test at
// the same time.
inline std::filesystem::path scratchFolder() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto folder =
      std::filesystem::temp_directory_path() / "zelk-colour-tests" /
      (std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline std::filesystem::path writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

// Seven patches, none alike, in no sorted order.
inline const std::vector<Patch> kAsymmetric{
    {"G7", {71.25, 12.5, -3.75}}, {"A1", {22.5, -40.25, 18}}, {"Z2", {95.5, 0.25, 1.5}},
    {"M4", {48.75, 60.5, 44.25}}, {"B9", {33, -8.5, -55.25}}, {"K0", {60, 70, -20.5}},
    {"C3", {15.25, 2, 3}}};

// A CGATS chart of `patches` with fields SAMPLE_ID LAB_L LAB_A LAB_B.
inline std::string labChartText(const std::vector<Patch>& patches) {
  std::string text =
      "CTI3\nDESCRIPTOR \"test chart\"\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n"
      "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS " +
      std::to_string(patches.size()) + "\nBEGIN_DATA\n";
  for (const Patch& patch : patches) {
    text += patch.id + " " + std::to_string(patch.lab.lightness) + " " +
            std::to_string(patch.lab.a) + " " + std::to_string(patch.lab.b) + "\n";
  }
  return text + "END_DATA\n";
}

// `patches` as a sensor measures them when it reads each patch of a chart
// as the chart has it, in chart order.
inline std::vector<RecordedValue> measuredAsCharted(const std::vector<Patch>& patches) {
  std::vector<RecordedValue> measured;
  for (std::size_t i = 0; i < patches.size(); ++i) {
    measured.push_back({patches[i].lab, static_cast<std::uint32_t>(i)});
  }
  return measured;
}

// A result as the module delivers it: each sensor's values, given here in
// patch order, listed last patch first.
inline qor::iface::morv::ILSMeasurementResult moduleResult(
    const std::array<std::vector<LabValue>, 4>& sensors,
    bool first,
    bool last,
    bool dataOk = true) {
  qor::iface::morv::ILSMeasurementResult result;
  result.setDataIsOk(dataOk);
  result.setIsFirstMeasurementOfJob(first);
  result.setIsLastMeasurementOfJob(last);
  std::array<std::vector<qor::iface::morv::Lab>, 4> lists;
  for (std::size_t sensor = 0; sensor < 4; ++sensor) {
    for (auto value = sensors[sensor].rbegin(); value != sensors[sensor].rend(); ++value) {
      qor::iface::morv::Lab lab;
      lab.setL(value->lightness);
      lab.setA(value->a);
      lab.setB(value->b);
      lists[sensor].push_back(lab);
    }
  }
  result.setSensor1Data(lists[0]);
  result.setSensor2Data(lists[1]);
  result.setSensor3Data(lists[2]);
  result.setSensor4Data(lists[3]);
  return result;
}

// The result that the module makes of `message`: each sensor's 16-bit
// numbers decoded as it decodes them (L* = u / 100, a* and b* = u / 100 -
// 127), listed last first.
inline qor::iface::morv::ILSMeasurementResult moduleResultOf(const IlsStep& message) {
  std::array<std::vector<LabValue>, 4> sensors;
  if (message.sensors) {
    for (std::size_t sensor = 0; sensor < 4; ++sensor) {
      const auto& numbers = (*message.sensors)[sensor];
      for (std::size_t i = 0; i < numbers.lightness.size(); ++i) {
        sensors[sensor].push_back({numbers.lightness[i] / 100.0, numbers.a[i] / 100.0 - 127.0,
                                   numbers.b[i] / 100.0 - 127.0});
      }
    }
  }
  return moduleResult(sensors, message.first, message.last, !message.invalid);
}

// What `client` receives of `play`, told to `recorder` with each result's
// position, as the run's clients tell it.
inline void receivePlay(Recorder& recorder, const std::string& client, const ChartPlay& play) {
  for (std::size_t message = 0; message < play.messages.size(); ++message) {
    recorder.received(client, moduleResultOf(play.messages[message]), {&play, message});
  }
}

// Whether the shell finds `program`.
inline bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool colverifyInstalled() {
  return installed("colverify");
}

// What the shell command `command` writes to standard output; nothing when
// it cannot be started.
inline std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    output += buffer;
  }
  pclose(pipe);
  return output;
}

// The peak and average of the totals that Argyll's colverify prints for two
// CGATS files with `options`: "-k" for CIEDE2000 (the default), "-c" for
// CIE94, "" for CIE76, and "-l" besides to match patches by SAMPLE_LOC;
// nothing when it printed none.
inline std::optional<std::pair<double, double>> colverify(const std::filesystem::path& reference,
                                                          const std::filesystem::path& measured,
                                                          const std::string& options = "-k") {
  const auto printed = commandOutput("colverify " + options + " '" + reference.string() + "' '" +
                                     measured.string() + "' 2>/dev/null");
  if (!printed) {
    return std::nullopt;
  }
  const auto total = printed->find("Total errors");
  const auto figures = printed->find("peak = ", total);
  double peak = 0.0;
  double average = 0.0;
  if (total == std::string::npos || figures == std::string::npos ||
      std::sscanf(printed->c_str() + figures, "peak = %lf, avg = %lf", &peak, &average) != 2) {
    return std::nullopt;
  }
  return std::pair{peak, average};
}

}  // namespace zelk::host::colour::testing

#endif  // ZELK_TESTS_HOST_COLOUR_COLOUR_TEST_SUPPORT_H_
