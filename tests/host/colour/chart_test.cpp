// Reading chart files, planning the messages that play a chart, and loading
// the charts of a scenario's chart steps as it is read.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "host/colour/chart_error.h"
#include "host/colour/chart_file.h"
#include "host/colour/chart_play.h"
#include "host/colour/sensor_model.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::Chart;
using zelk::host::ChartStep;
using zelk::host::Patch;
using zelk::host::colour::ChartError;
using namespace zelk::host::colour::testing;

TEST(ChartFileTest, ReadsLabChartsInFileOrder) {
  // Z9 stands before A1 in the file, so a reader that sorted the patches by name would fail here.
  const auto file = writeFile(scratchFolder() / "lab.cie",
                              labChartText({{"Z9", {95.5, -0.25, 2}}, {"A1", {20, 60.5, -40}}}));
  // The path says what to open; the name given beside it becomes the chart's name and starts the
  // error messages.
  const Chart chart = zelk::host::colour::readChartFile(file, "lab.cie");
  EXPECT_EQ(chart.name, "lab.cie");
  ASSERT_EQ(chart.patches.size(), 2u);
  EXPECT_EQ(chart.patches[0].id, "Z9");
  EXPECT_DOUBLE_EQ(chart.patches[0].lab.a, -0.25);
  EXPECT_EQ(chart.patches[1].id, "A1");
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.lightness, 20);
}

TEST(ChartFileTest, ConvertsXyzToLabRelativeToD50) {
  // The file's XYZ values are on a scale where white has Y = 100. The first patch is the D50 white
  // itself, so it must come out as L* 100 with a* and b* 0.
  const auto file = writeFile(scratchFolder() / "xyz.ti3",
                              "CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n"
                              "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\n"
                              "BEGIN_DATA\nW 96.42 100 82.49\nR 41.2 21.3 1.9\nEND_DATA\n");
  const Chart chart = zelk::host::colour::readChartFile(file, "xyz.ti3");
  ASSERT_EQ(chart.patches.size(), 2u);
  EXPECT_NEAR(chart.patches[0].lab.lightness, 100.0, 1e-3);
  EXPECT_NEAR(chart.patches[0].lab.a, 0.0, 1e-2);
  EXPECT_NEAR(chart.patches[0].lab.b, 0.0, 1e-2);
  // The second patch divided by 100, since Little CMS puts white at Y = 1: 41.2 becomes 0.412. The
  // chart must agree with Little CMS's own conversion from there.
  const cmsCIEXYZ red{0.412, 0.213, 0.019};
  cmsCIELab expected;
  cmsXYZ2Lab(cmsD50_XYZ(), &expected, &red);
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.lightness, expected.L);
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.a, expected.a);
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.b, expected.b);
}

TEST(ChartFileTest, BadChartsSayWhatIsWrong) {
  const auto folder = scratchFolder();
  // Each format that follows names four fields, so the count is right, and a case fails for its
  // own reason and not for a wrong header.
  const std::string header = "CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n";
  const struct {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"no-id.cie",
       header + "LAB_L LAB_A LAB_B X\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 2 3 4\n"
                "END_DATA\n",
       "no-id.cie has neither a SAMPLE_ID nor a SAMPLE_LOC field"},
      {"no-lab.cie",
       header + "SAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n"
                "A 1 2 3\nEND_DATA\n",
       "has neither LAB_L LAB_A LAB_B nor XYZ_X XYZ_Y XYZ_Z"},
      {"word.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\nBEGIN_DATA\n"
                "A 1 2 3\nB 50 dark 3\nEND_DATA\n",
       "word.cie data line 2 (B): LAB_A dark is not a number"},
      {"nan.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\nBEGIN_DATA\n"
                "A 1 2 3\nB 50 2 inf\nEND_DATA\n",
       "nan.cie data line 2 (B): LAB_B inf is not a number"},
      {"twice.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 3\nBEGIN_DATA\n"
                "A 1 2 3\nB 1 2 3\nA 4 5 6\nEND_DATA\n",
       "twice.cie data line 3: SAMPLE_ID A also names data line 1"},
      {"empty.cie", header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n",
       "empty.cie holds no patches"},
      {"garbage.cie", "this is not a chart {\n", "garbage.cie is not a CGATS file"},
      {"nothing.cie", "", "nothing.cie is empty"},
      {"sets.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS " +
           std::string(92, '1') + "\n",
       "more than the 32766 patches that a chart may have"},
      {"quote-and-space.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n"
                "'a\" b' 1 2 3\nEND_DATA\n",
       "quote-and-space.cie data line 1: SAMPLE_ID a\" b cannot be written to a record"},
  };
  for (const auto& testCase : cases) {
    writeFile(folder / testCase.name, testCase.text);
    // Remains when nothing is thrown, so that a chart accepted by mistake shows up as "no error"
    // in the failure.
    std::string message = "no error";
    try {
      zelk::host::colour::readChartFile(folder / testCase.name, testCase.name);
    } catch (const ChartError& error) {
      message = error.what();
    }
    EXPECT_THAT(message, HasSubstr(testCase.expected)) << testCase.name;
  }
  // The file was never written: a path that cannot be opened is reported by the same kind of
  // exception as bad contents.
  EXPECT_THROW(zelk::host::colour::readChartFile(folder / "missing.cie", "missing.cie"),
               ChartError);
}

// A chart of the fields `format` with the `rows` of values.
std::string chartText(const std::string& format, const std::vector<std::string>& rows) {
  // NUMBER_OF_SETS follows from the rows, so it always agrees with the data. NUMBER_OF_FIELDS is
  // left out, and the number of fields has to come from the format.
  std::string text = "CTI3\nBEGIN_DATA_FORMAT\n" + format + "\nEND_DATA_FORMAT\nNUMBER_OF_SETS " +
                     std::to_string(rows.size()) + "\nBEGIN_DATA\n";
  for (const std::string& row : rows) {
    text += row + "\n";
  }
  return text + "END_DATA\n";
}

// The names as patchName gives them, by id or by location, whichever the chart settled on.
std::vector<std::string> names(const Chart& chart) {
  std::vector<std::string> list;
  for (std::size_t index = 0; index < chart.patches.size(); ++index) {
    list.push_back(chart.patchName(index));
  }
  return list;
}

// Patches are named by SAMPLE_ID, unless some SAMPLE_ID repeats or is 0, or
// there is none, and the chart has SAMPLE_LOC: then by SAMPLE_LOC.
TEST(ChartFileTest, PatchesAreToldApartBySampleLocWhereTheirIdsDoNot) {
  // The ids are checked beside the names because naming by location must not change them: the
  // repeated id stays 1, 1, 3 while the names are A1, A2, A3. Without a SAMPLE_ID field the
  // patches are numbered from 1. An id of 0 is accepted as a name when there is no SAMPLE_LOC to
  // use instead.
  const struct {
    const char* what;
    std::string text;
    bool byLocation;
    std::vector<std::string> names;
    std::vector<std::string> ids;
  } cases[] = {
      {"unique ids",
       chartText("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B", {"1 A1 50 0 0", "2 A1 60 0 0"}),
       false,
       {"1", "2"},
       {"1", "2"}},
      {"a repeated id",
       chartText("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B",
                 {"1 A1 50 0 0", "1 A2 60 0 0", "3 A3 70 0 0"}),
       true,
       {"A1", "A2", "A3"},
       {"1", "1", "3"}},
      {"the padding id 0",
       chartText("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B", {"1 A1 50 0 0", "0 B7 95 0 0"}),
       true,
       {"A1", "B7"},
       {"1", "0"}},
      {"no SAMPLE_ID",
       chartText("SAMPLE_LOC LAB_L LAB_A LAB_B", {"SAT1 50 0 0", "SAT2 60 0 0"}),
       true,
       {"SAT1", "SAT2"},
       {"1", "2"}},
      {"0 without SAMPLE_LOC",
       chartText("SAMPLE_ID LAB_L LAB_A LAB_B", {"0 50 0 0", "1 60 0 0"}),
       false,
       {"0", "1"},
       {"0", "1"}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    const Chart chart = zelk::host::colour::parseChart(testCase.text, "c.ti2");
    EXPECT_EQ(chart.byLocation, testCase.byLocation);
    EXPECT_EQ(names(chart), testCase.names);
    std::vector<std::string> ids;
    for (const Patch& patch : chart.patches) {
      ids.push_back(patch.id);
    }
    EXPECT_EQ(ids, testCase.ids);
  }
}

TEST(ChartFileTest, DeviceValuesAreReadAsNumbers) {
  const Chart cmyk = zelk::host::colour::parseChart(
      chartText("SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z RGB_R RGB_G RGB_B",
                {"1 100 0 3.1373 0 14.91 22.41 53.72 1 2 3"}),
      "c.ti1");
  EXPECT_EQ(cmyk.device, zelk::host::DeviceSpace::kCmyk) << "CMYK before RGB";
  // The values come in the order C, M, Y, K, as numbers and not as text; the RGB columns of the
  // same row are left out.
  EXPECT_EQ(cmyk.deviceValues, (std::vector<double>{100, 0, 3.1373, 0}));
  // The file lists its columns as B, G, R with 30, 20, 10. The values must come out as R, G, B,
  // thus 10, 20, 30: the field names decide, not the columns' order. CMYK_C alone is passed over.
  const Chart rgb = zelk::host::colour::parseChart(
      chartText("SAMPLE_ID RGB_B RGB_G RGB_R CMYK_C LAB_L LAB_A LAB_B", {"1 30 20 10 5 50 0 0"}),
      "r.ti2");
  EXPECT_EQ(rgb.device, zelk::host::DeviceSpace::kRgb) << "a part of CMYK is no device space";
  EXPECT_EQ(rgb.deviceValues, (std::vector<double>{10, 20, 30}));
  std::string message = "no error";
  try {
    zelk::host::colour::parseChart(chartText("SAMPLE_ID RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B",
                                             {"1 0 0 0 50 0 0", "2 0 x 0 50 0 0"}),
                                   "bad.ti2");
  } catch (const ChartError& error) {
    message = error.what();
  }
  // The 2 in parentheses is the patch's name, given besides the data line so that it can be found
  // in a chart whose lines are hard to count.
  EXPECT_THAT(message, HasSubstr("bad.ti2 data line 2 (2): RGB_G x is not a number"));
}

TEST(ChartFileTest, NamesThatCannotTellPatchesApartAreRefusedNamingBothLines) {
  // In the first case the ids of 0 make the chart use SAMPLE_LOC, whose own repeat is then the
  // error, so the message speaks of SAMPLE_LOC. In the second there is no SAMPLE_LOC to turn to,
  // and the repeated id itself is refused. The last two show that a location used as a name must
  // be neither empty nor hold both a quote and a space.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {chartText("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B",
                 {"0 A1 50 0 0", "0 A2 60 0 0", "0 A1 70 0 0"}),
       "c.ti2 data line 3: SAMPLE_LOC A1 also names data line 1"},
      {chartText("SAMPLE_ID LAB_L LAB_A LAB_B", {"7 50 0 0", "8 60 0 0", "7 70 0 0"}),
       "c.ti2 data line 3: SAMPLE_ID 7 also names data line 1"},
      {chartText("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B", {"1 \"\" 50 0 0"}),
       "c.ti2 data line 1 has no SAMPLE_LOC"},
      {chartText("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B", {"1 'a\" b' 50 0 0"}),
       "c.ti2 data line 1: SAMPLE_LOC a\" b cannot be written to a record"},
  };
  // A new message for each case, so that the text of an earlier exception cannot satisfy a later
  // check.
  for (const auto& testCase : cases) {
    std::string message = "no error";
    try {
      zelk::host::colour::parseChart(testCase.text, "c.ti2");
    } catch (const ChartError& error) {
      message = error.what();
    }
    EXPECT_THAT(message, HasSubstr(testCase.expected));
  }
}

// Every chart of the reference set that colour tools read, read as they
// read it; the set's spectral files are refused, saying how to proceed.
TEST(ChartFileTest, ReadsEveryChartOfTheReferenceSet) {
  const std::filesystem::path folder = "/usr/share/color/argyll/ref";
  // One file stands for the installed set; without it the test is skipped and not failed.
  if (!std::filesystem::exists(folder / "ColorChecker.cie")) {
    GTEST_SKIP() << "no reference charts in " << folder;
  }
  using zelk::host::DeviceSpace;
  const struct {
    const char* name;
    std::size_t patches;
    bool byLocation;
    DeviceSpace device;
    const char* firstName;
  } charts[] = {
      {"ColorChecker.cie", 24, false, DeviceSpace::kNone, "A01"},
      {"ColorChecker.ti2", 24, false, DeviceSpace::kRgb, "1"},
      {"ColorCheckerSG.ti2", 140, true, DeviceSpace::kRgb, "A01"},
      {"ColorCheckerPassport.cie", 50, true, DeviceSpace::kNone, "SAT1"},
      {"FograStrip3.ti1", 72, false, DeviceSpace::kCmyk, "1"},
      {"ECI2002.ti2", 1539, true, DeviceSpace::kCmyk, "K18"},
      {"QPcard_202.cie", 35, false, DeviceSpace::kNone, "A01"},
  };
  for (const auto& expected : charts) {
    SCOPED_TRACE(expected.name);
    const Chart chart = zelk::host::colour::readChartFile(folder / expected.name, expected.name);
    EXPECT_EQ(chart.patches.size(), expected.patches);
    EXPECT_EQ(chart.byLocation, expected.byLocation);
    EXPECT_EQ(chart.device, expected.device);
    // The device values form one flat list, the channels of one patch after those of the other: 72
    // CMYK patches make 288 numbers. The list's length must fit the patches, or later patches
    // would get wrong channels.
    EXPECT_EQ(chart.deviceValues.size(),
              chart.patches.size() * zelk::host::channelsOf(chart.device));
    EXPECT_EQ(chart.patchName(0), expected.firstName);
  }
  const Chart checker =
      zelk::host::colour::readChartFile(folder / "ColorChecker.cie", "ColorChecker.cie");
  // The first and the last patch are checked by value, which would show a row lost or shifted in
  // between.
  EXPECT_DOUBLE_EQ(checker.patches.front().lab.lightness, 37.99);
  EXPECT_EQ(checker.patches.back().id, "D06");
  EXPECT_DOUBLE_EQ(checker.patches.back().lab.b, -0.97);
  const Chart strip = zelk::host::colour::readChartFile(folder / "FograStrip3.ti1", "f.ti1");
  // The first four numbers are the channels of the first patch, full cyan and nothing else.
  EXPECT_EQ(std::vector<double>(strip.deviceValues.begin(), strip.deviceValues.begin() + 4),
            (std::vector<double>{100, 0, 0, 0}));
  std::size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    // Only the chart formats are tried; the folder also holds files that are no charts, such as
    // the spectral one below.
    if (extension == ".cie" || extension == ".ti1" || extension == ".ti2") {
      SCOPED_TRACE(entry.path().string());
      EXPECT_NO_THROW(zelk::host::colour::readChartFile(entry.path(), "chart"));
      ++read;
    }
  }
  // Keeps the loop honest: a folder where few files matched would pass without having shown much.
  EXPECT_GE(read, 16u);
  std::string message = "no error";
  try {
    // The file is readable but holds no colour that a patch could use, so the error has to say
    // what it holds and what to do about it.
    zelk::host::colour::readChartFile(folder / "D50_1.0.sp", "D50_1.0.sp");
  } catch (const ChartError& error) {
    message = error.what();
  }
  EXPECT_THAT(message, HasSubstr("D50_1.0.sp holds spectral values only (SPEC_300 to SPEC_830): "
                                 "convert them to XYZ or L*a*b* first"));
}

// Patch i has L* 10 + i, so each has a lightness of its own, encoded as 1000 + 100 x i. A test can
// tell from a number in a message which patch it came from. All patches share a* and b*.
std::shared_ptr<const Chart> numberedChart(std::size_t size) {
  auto chart = std::make_shared<Chart>(Chart{"numbered"});
  for (std::size_t i = 0; i < size; ++i) {
    chart->patches.push_back(
        {"P" + std::to_string(i), {10.0 + static_cast<double>(i), -5.5, 7.25}});
  }
  return chart;
}

ChartStep stepPreferring(int size) {
  ChartStep step;
  step.patchesPerMessage = size;
  return step;
}

// The most messages of `preferred` size, then the fewest messages, of any
// split of `total` into the engine's sizes, by trying them all; nothing
// when there is none.
std::optional<std::pair<std::size_t, std::size_t>> bestSplit(std::size_t total, int preferred) {
  // Stays empty until a split fits, so an unreachable total such as 24 gives nothing.
  std::optional<std::pair<std::size_t, std::size_t>> best;
  for (std::size_t sixteens = 0; sixteens * 16 <= total; ++sixteens) {
    for (std::size_t nineteens = 0; sixteens * 16 + nineteens * 19 <= total; ++nineteens) {
      // The two loops choose the messages of 16 and 19, and messages of 23 must make up the rest
      // exactly. For 35, one 16 and one 19 leave 0, which fits; one 16 alone leaves 19, which does
      // not.
      const std::size_t rest = total - sixteens * 16 - nineteens * 19;
      if (rest % 23 != 0) {
        continue;
      }
      const std::size_t counts[] = {sixteens, nineteens, rest / 23};
      // Picks the count of the preferred size out of the three; any value but 16 and 19 is taken
      // as 23.
      const std::size_t ofPreferred = counts[preferred == 16 ? 0 : preferred == 19 ? 1 : 2];
      const std::size_t messages = sixteens + nineteens + rest / 23;
      // More preferred messages win, and the total number of messages decides only between equals.
      // For 46 preferring 19, no split uses a 19, so the two messages of 23 are the best.
      if (!best || ofPreferred > best->first ||
          (ofPreferred == best->first && messages < best->second)) {
        best = std::pair{ofPreferred, messages};
      }
    }
  }
  return best;
}

// For every count of patches up to 400, against all splits: the least
// total that the engine's sizes reach, the most messages of the preferred
// size, the fewest messages, the padding in the last message; and for the
// counts up to 5,000 (every count above 98 is a sum of the sizes) and the
// largest a chart may have, sizes of the engine and a last message that
// keeps a patch of its own.
TEST(ChartPlayTest, ChartsSplitIntoTheEnginesSizesPaddingOnlyWhatNoSumReaches) {
  std::vector<std::size_t> unfit;  // counts whose messages are not of the engine or wrongly padded
  for (const int preferred : zelk::host::kMessageSizes) {
    // Goes by ones to 5000, jumps to 32000 and goes on by ones to 32766, so the large counts are
    // covered without trying all those in between.
    for (std::size_t patches = 1; patches <= 32766; patches += patches == 5000 ? 27000 : 1) {
      const std::vector<int> sizes = zelk::host::colour::messageSizes(patches, preferred);
      const auto total = static_cast<std::size_t>(std::accumulate(sizes.begin(), sizes.end(), 0));
      // The padding must be smaller than the last message, or that message would hold no patch of
      // its own: 24 patches in 16 + 16 leave 8 of padding, less than 16. An empty list has a total
      // of 0, below any count here, so back() is not reached for it.
      if (!std::all_of(sizes.begin(), sizes.end(),
                       [](int size) { return size == 16 || size == 19 || size == 23; }) ||
          total < patches || total - patches >= static_cast<std::size_t>(sizes.back())) {
        unfit.push_back(patches);
      }
      // The search through all splits grows fast with the total, so larger counts get only the
      // check above.
      if (patches > 400) {
        continue;
      }
      SCOPED_TRACE(std::to_string(patches) + " patches, preferring " + std::to_string(preferred));
      // Each total between the patches and the one chosen must be out of reach, which proves the
      // padding the least possible. For 24 patches the total is 32, and none of 24 to 31 is a sum
      // of the sizes. Totals below 16 cannot hold a message, so they are not tried.
      for (std::size_t less = std::max<std::size_t>(patches, 16); less < total; ++less) {
        EXPECT_FALSE(bestSplit(less, preferred)) << less << " is reached and needs less padding";
      }
      const auto best = bestSplit(total, preferred);
      // The sizes chosen are themselves a split of this total, so the search has to find one.
      ASSERT_TRUE(best);
      EXPECT_EQ(static_cast<std::size_t>(std::count(sizes.begin(), sizes.end(), preferred)),
                best->first);
      EXPECT_EQ(sizes.size(), best->second);
      // After the messages of the preferred size come the others, the larger before the smaller.
      EXPECT_TRUE(std::is_sorted(sizes.begin() + static_cast<std::ptrdiff_t>(best->first),
                                 sizes.end(), std::greater<>()));
    }
  }
  EXPECT_THAT(unfit, testing::IsEmpty());
  // With 23 preferred, one such message would leave 12 patches and need padding, so 19 and 16 are
  // taken, the larger first. With 16 preferred, the same two sizes swap places.
  EXPECT_EQ(zelk::host::colour::messageSizes(35, 23), (std::vector<int>{19, 16}));
  EXPECT_EQ(zelk::host::colour::messageSizes(35, 16), (std::vector<int>{16, 19}));
  // Little padding comes before the preferred size: 24 patches reach 32 as 16 + 16, where a
  // message of 23 would lead to at least 39. In the same way, 7 patches take one message of 16 and
  // not the preferred 19.
  EXPECT_EQ(zelk::host::colour::messageSizes(24, 23), (std::vector<int>{16, 16}));
  EXPECT_EQ(zelk::host::colour::messageSizes(7, 19), (std::vector<int>{16}));
  EXPECT_EQ(zelk::host::colour::messageSizes(46, 19), (std::vector<int>{23, 23}));
}

// ColorChecker's 24 patches: 16, then 8 and 8 repeats of the same 8.
TEST(ChartPlayTest, PatchesGoOutInChartOrderTheLastMessagePaddedWithItsOwnPatches) {
  // `own` counts the patches that a message brings for the first time, `sizes` those that it
  // carries. They differ only in a padded last message: 17 patches go out in one message of 19,
  // with 2 repeats.
  const struct {
    std::size_t patches;
    int preferred;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> own;
  } cases[] = {{24, 23, {16, 16}, {16, 8}},
               {69, 23, {23, 23, 23}, {23, 23, 23}},
               {1, 19, {16}, {1}},
               {17, 16, {19}, {17}}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::to_string(testCase.patches) + " patches");
    const auto play = zelk::host::colour::planPlay(numberedChart(testCase.patches),
                                                   stepPreferring(testCase.preferred));
    ASSERT_EQ(play.messages.size(), testCase.sizes.size());
    ASSERT_EQ(play.layout.size(), testCase.sizes.size());
    // The chart's index of the first patch of the message at hand; it moves on by the message's
    // own patches, not by its size.
    std::size_t first = 0;
    for (std::size_t m = 0; m < testCase.sizes.size(); ++m) {
      SCOPED_TRACE("message " + std::to_string(m));
      // A play of a single message has both flags set, as the cases of 1 and 17 patches show.
      EXPECT_EQ(play.messages[m].first, m == 0);
      EXPECT_EQ(play.messages[m].last, m + 1 == testCase.sizes.size());
      EXPECT_FALSE(play.messages[m].invalid);
      EXPECT_EQ(play.layout[m].first, first);
      EXPECT_EQ(play.layout[m].patches, testCase.own[m]);
      // The fourth sensor has no deviation in these steps, so its numbers are the chart's own
      // values, encoded.
      const auto& lightness = (*play.messages[m].sensors)[3].lightness;
      ASSERT_EQ(lightness.size(), testCase.sizes[m]);
      for (std::size_t position = 0; position < lightness.size(); ++position) {
        // Positions past the own patches start over at the first of them. In the second message of
        // the 24 patches, position 9 is patch 16 + 9 % 8 = 17, sent as 1000 + 1700 = 2700.
        const std::size_t patch = first + position % testCase.own[m];
        EXPECT_EQ(lightness[position], 1000 + 100 * patch) << position;
        // patchAt has to find the same patch from the layout alone, as a reader of the results has
        // to when it assigns a reading to its patch.
        EXPECT_EQ(zelk::host::patchAt(play.layout[m], position), patch);
      }
      first += testCase.own[m];
    }
    // Together the messages have brought each patch of the chart exactly once.
    EXPECT_EQ(first, testCase.patches);
  }
}

// The chart's patches are L* 10 and 11, a* -5.5, b* 7.25; the engine sends
// round(L* x 100) and round((v + 127) x 100).
TEST(ChartPlayTest, EachSensorAddsItsDeviationEncodedAsTheEngineDoes) {
  ChartStep step;
  // Index 1 is the second sensor; the other three keep deviations of 0 and serve as the
  // comparison.
  step.deviations[1] = {0.5, -1.25, 2.0};
  const auto play = zelk::host::colour::planPlay(numberedChart(2), step);
  ASSERT_EQ(play.messages.size(), 1u);
  const auto& sensors = *play.messages[0].sensors;
  // The message has 16 positions for 2 patches, and the rest only repeats these, so the first two
  // numbers say it all.
  const auto firstTwo = [](const std::vector<std::uint16_t>& numbers) {
    return std::vector<std::uint16_t>(numbers.begin(), numbers.begin() + 2);
  };
  EXPECT_EQ(firstTwo(sensors[0].lightness), (std::vector<std::uint16_t>{1000, 1100}));
  // -5.5 + 127 is 121.5, sent as 12150; for b*, 7.25 + 127 is 134.25, sent as 13425.
  EXPECT_EQ(firstTwo(sensors[0].a), (std::vector<std::uint16_t>{12150, 12150}));
  EXPECT_EQ(firstTwo(sensors[0].b), (std::vector<std::uint16_t>{13425, 13425}));
  // The deviation is added before encoding: L* 10.5 gives 1050, a* -6.75 gives 12025 and b* 9.25
  // gives 13625.
  EXPECT_EQ(firstTwo(sensors[1].lightness), (std::vector<std::uint16_t>{1050, 1150}));
  EXPECT_EQ(firstTwo(sensors[1].a), (std::vector<std::uint16_t>{12025, 12025}));
  EXPECT_EQ(firstTwo(sensors[1].b), (std::vector<std::uint16_t>{13625, 13625}));
  EXPECT_EQ(sensors[2].b, sensors[0].b);
  EXPECT_EQ(sensors[3].a, sensors[0].a);
}

TEST(ChartPlayTest, AValueOutsideTheEncodableRangeIsAnErrorNamingPatchAndSensor) {
  // `sensor` is an index from 0, while the messages count sensors from 1. The numbers go out as
  // unsigned 16-bit values, at most 65535: L* 660 would be 66000 and b* 607.25 would be 73425.
  // Below, L* ends at 0 and a* at -127, which -5.5 - 121.6 = -127.10 just misses.
  const struct {
    int sensor;
    zelk::host::LabValue deviation;
    const char* expected;
  } cases[] = {
      {0, {-10.5, 0, 0}, "patch P0, sensor 1: L* -0.50 is out of the encodable range (0 to"},
      {2, {0, -121.6, 0}, "patch P0, sensor 3: a* -127.10 is out of the encodable range"},
      {3, {0, 0, 600}, "patch P0, sensor 4: b* 607.25 is out of the encodable range"},
      {1, {650, 0, 0}, "patch P0, sensor 2: L* 660.00"},
  };
  for (const auto& testCase : cases) {
    ChartStep step;
    step.deviations[testCase.sensor] = testCase.deviation;
    std::string message = "no error";
    try {
      // Both patches may be out of range; the error names the first one, P0.
      zelk::host::colour::planPlay(numberedChart(2), step);
    } catch (const ChartError& error) {
      message = error.what();
    }
    EXPECT_THAT(message, HasSubstr(testCase.expected));
  }
}

TEST(ChartPlayTest, LoadingResolvesARelativeFileAgainstTheScenarioFolder) {
  const auto folder = scratchFolder();
  std::filesystem::create_directories(folder / "charts");
  writeFile(folder / "charts" / "two.cie", labChartText({{"A", {50, 1, 2}}, {"B", {60, 3, 4}}}));
  ChartStep step;
  step.file = "charts/two.cie";
  const auto play = zelk::host::colour::loadChart(step, folder);
  ASSERT_TRUE(play.ok()) << play.status().message();
  ASSERT_EQ(play.value()->chart->patches.size(), 2u);
  // The chart keeps the name that the step gives, not the path that it was resolved to.
  EXPECT_EQ(play.value()->chart->name, "charts/two.cie");
  EXPECT_EQ(play.value()->messages.size(), 1u);
  step.file = (folder / "charts" / "two.cie").string();
  // An absolute file stands by itself: the scenario folder given here does not matter to it.
  const auto absolute = zelk::host::colour::loadChart(step, "/nowhere");
  ASSERT_TRUE(absolute.ok()) << absolute.status().message();
  EXPECT_EQ(absolute.value()->chart->patches.size(), 2u);
  step.file = "charts/none.cie";
  const auto missing = zelk::host::colour::loadChart(step, folder);
  ASSERT_FALSE(missing.ok());
  // Loading reports a missing file as a failed result and does not throw, unlike readChartFile;
  // the file is again named as the step names it.
  EXPECT_THAT(missing.status().message(), HasSubstr("cannot read charts/none.cie"));
}

// The scenario reader loads each chart step's chart through the loader as
// it reads the step, and the compact steps keep it beside the step's
// record: each chart step gets its own, the other steps are untouched, and a
// bad chart names its line.
TEST(ChartPlayTest, LoadingGivesEachChartStepOfTheScenarioItsOwnChart) {
  const auto folder = scratchFolder();
  writeFile(folder / "one.cie", labChartText({{"A", {50, 1, 2}}}));
  writeFile(folder / "two.cie", labChartText({{"B", {60, 3, 4}}, {"C", {70, 5, 6}}}));
  // The loader is bound to the folder once, and serves all the scenarios read with these options.
  const zelk::host::ReadOptions options{.chartLoader = zelk::host::colour::chartLoader(folder)};
  const auto scenario = zelk::host::parseScenario(
      "{\"chart\": {\"file\": \"two.cie\"}}\n{\"subscribe\": \"x\"}\n"
      "{\"chart\": {\"file\": \"one.cie\"}}\n",
      "s.jsonl", options);
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  ASSERT_EQ(scenario.steps.size(), 3u);
  const auto first = std::get<ChartStep>(scenario.steps[0].action);
  const auto third = std::get<ChartStep>(scenario.steps[2].action);
  ASSERT_TRUE(first.play && third.play);
  // The two charts differ in size and in ids, so a mix-up between the steps would show.
  EXPECT_EQ(first.play->chart->patches.size(), 2u);
  EXPECT_EQ(third.play->chart->patches.at(0).id, "A");
  EXPECT_EQ(std::get<zelk::host::SubscribeStep>(scenario.steps[1].action).client, "x");

  const auto bad = zelk::host::parseScenario(
      "{\"chart\": {\"file\": \"one.cie\"}}\n{\"chart\": {\"file\": \"none.cie\"}}\n", "s.jsonl",
      options);
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_THAT(bad.errors[0], testing::StartsWith("s.jsonl:2: chart: cannot read none.cie"));
  // The first chart loaded well, yet its step is dropped too, because a scenario with an error has
  // no steps.
  EXPECT_TRUE(bad.steps.empty());
}

// Every number of `messages`, with their flags, in order.
std::vector<std::vector<std::uint16_t>> numbersOf(
    const std::vector<zelk::host::IlsStep>& messages) {
  // Flattens the messages into plain lists that == can compare: for each message a pair of flags,
  // then lightness, a and b of each sensor in turn. A sole message starts with {1, 1}, the first
  // of several with {1, 0}.
  std::vector<std::vector<std::uint16_t>> numbers;
  for (const auto& message : messages) {
    numbers.push_back({message.first, message.last});
    for (const auto& sensor : *message.sensors) {
      for (const auto* values : {&sensor.lightness, &sensor.a, &sensor.b}) {
        numbers.push_back(*values);
      }
    }
  }
  return numbers;
}

// A scenario's plays hold no messages: each makes them when it is played,
// from a model of its own, as the loader made and checked them job after
// job, in whatever order and however often the plays are played. Steps of
// one chart text share the chart.
TEST(ChartPlayTest, PlaysMakeTheMessagesThatTheLoaderCheckedWhenTheyArePlayed) {
  const auto folder = scratchFolder();
  writeFile(folder / "one.cie",
            labChartText({{"A", {50, 1, 2}}, {"B", {60, 3, 4}}, {"C", {70, 5, 6}}}));
  writeFile(folder / "two.cie", labChartText({{"D", {40, -1, -2}}}));
  zelk::host::colour::SensorModels models;
  // Noise on one sensor and drift on another make a job's numbers depend on the jobs before it;
  // the fixed seed makes them the same in each run.
  models.sensors[1].noise = 0.5;
  models.sensors[2].drift = {0.25, 0, -0.5};
  models.seed = 11;
  // Holds its own copy of the settings and builds a new simulation at each call, so every model
  // starts from the same seed and state. That is what lets a model made later repeat the numbers
  // of an earlier one.
  const zelk::host::colour::ReadingsModels makeModel = [models] {
    return zelk::host::colour::readingsOf(
        std::make_shared<zelk::host::colour::SensorSimulation>(models));
  };
  const zelk::host::ReadOptions options{.chartLoader =
                                            zelk::host::colour::chartLoader(folder, makeModel)};
  const auto scenario = zelk::host::parseScenario(
      "{\"chart\": {\"file\": \"one.cie\"}}\n{\"chart\": {\"file\": \"two.cie\"}}\n"
      "{\"chart\": {\"file\": \"one.cie\", \"sensors\": [{\"L\": 1, \"a\": 0, \"b\": 0}]}}\n"
      "{\"chart\": {\"file\": \"one.cie\"}}\n",
      "s.jsonl", options);
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  // Copied out once, so that the same steps can be played several times below.
  std::vector<ChartStep> steps;
  for (const auto& step : scenario.steps) {
    steps.push_back(std::get<ChartStep>(step.action));
  }
  // The messages of each job as one model makes them, job after job.
  const auto model = makeModel();
  // One model runs through all the jobs in the order of the scenario, which is the reference. A
  // fresh model for each job would lose the noise and drift that the earlier jobs leave behind.
  std::vector<std::vector<std::vector<std::uint16_t>>> expected;
  for (const ChartStep& step : steps) {
    ASSERT_TRUE(step.play && step.play->plan);
    // The step carries a way to make its messages in `plan`, and no finished ones.
    EXPECT_TRUE(step.play->messages.empty());
    // The readings must be taken for each job in turn, even for one that is not compared, as
    // taking them moves the model on.
    const auto readings = model(*step.play->chart, step);
    expected.push_back(
        numbersOf(zelk::host::colour::planPlay(step.play->chart, step, &readings).messages));
  }
  // Jobs 0, 2 and 3 name the same file and point to one chart object, although job 2 has
  // deviations of its own: these belong to the step, not to the chart.
  EXPECT_EQ(steps[0].play->chart, steps[2].play->chart);
  EXPECT_EQ(steps[0].play->chart, steps[3].play->chart);
  EXPECT_NE(steps[0].play->chart, steps[1].play->chart);
  EXPECT_NE(expected[0], expected[3]) << "noise and drift make every job its own";
  // Plays jobs out of order, and 0, 2 and 3 twice. A plan that went on from a shared model, or
  // that kept state from its last use, would give other numbers somewhere in this list.
  for (const std::size_t job : {0u, 1u, 2u, 3u, 2u, 0u, 3u}) {
    SCOPED_TRACE(job);
    EXPECT_EQ(numbersOf(steps[job].play->plan()), expected[job]);
  }

  // A chart whose text changed between two steps is read anew.
  const auto first =
      zelk::host::parseScenario("{\"chart\": {\"file\": \"two.cie\"}}\n", "s.jsonl", options);
  // Same name, other contents, and the same loader in `options`: the file's name alone must not be
  // enough to reuse the chart read before.
  writeFile(folder / "two.cie", labChartText({{"E", {45, 1, 1}}}));
  const auto second =
      zelk::host::parseScenario("{\"chart\": {\"file\": \"two.cie\"}}\n", "s.jsonl", options);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(std::get<ChartStep>(second.steps[0].action).play->chart->patches.at(0).id, "E");
  // The earlier scenario holds on to the chart that it was read with, so a change of the file does
  // not reach it.
  EXPECT_EQ(std::get<ChartStep>(first.steps[0].action).play->chart->patches.at(0).id, "D");
}

}  // namespace
