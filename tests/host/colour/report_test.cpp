// The swatch report in a real browser: headless Chromium takes a screenshot
// of the page, and the pixels at the centres of reference and measured
// halves are the sRGB colours that Little CMS gives for them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include "host/colour/report.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using zelk::host::Chart;
using zelk::host::LabValue;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::ReportLayout;
using namespace zelk::host::colour::testing;

// Pixels as rows from top to bottom, four bytes each in the order red, green, blue, alpha, with no
// padding between rows. `pixel` relies on exactly that layout, so the format and row stride chosen
// in `readPng` must change together with it.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  // Drops alpha. The index is not checked, so x and y must lie inside the image. In an image 1100
  // wide, pixel (2, 1) starts at byte (1100 + 2) * 4 = 4408.
  std::array<int, 3> pixel(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
  }
};

std::optional<Image> readPng(const std::filesystem::path& file) {
  png_image image{};
  // libpng's simplified reader refuses an image whose version is not set, so this comes before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    return std::nullopt;
  }
  // Set after the header is read and before the size is taken: PNG_IMAGE_SIZE counts the bytes of
  // the format asked for, and libpng converts whatever the file holds to it.
  image.format = PNG_FORMAT_RGBA;
  Image result{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows packed without gaps, which `Image::pixel` assumes.
  if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return result;
}

// What Little CMS itself gives for `lab` in 8-bit sRGB.
std::array<int, 3> lcmsSrgb(const LabValue& lab) {
  // Lab goes in as doubles, so nothing is rounded before the transform. A colour outside sRGB is
  // clipped to 0..255 by the 8-bit output, which gives even patch S5 of `job` a definite expected
  // value.
  const cmsHPROFILE labProfile = cmsCreateLab4Profile(cmsD50_xyY());
  const cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const cmsHTRANSFORM transform = cmsCreateTransform(labProfile, TYPE_Lab_DBL, srgb, TYPE_RGB_8,
                                                     INTENT_RELATIVE_COLORIMETRIC, 0);
  const cmsCIELab input{lab.lightness, lab.a, lab.b};
  std::uint8_t rgb[3];
  cmsDoTransform(transform, &input, rgb, 1);
  cmsDeleteTransform(transform);
  cmsCloseProfile(labProfile);
  cmsCloseProfile(srgb);
  return {rgb[0], rgb[1], rgb[2]};
}

// Compares channel by channel with a tolerance of 2: 10 against 12 passes, 10 against 13 fails,
// whatever the other two channels are.
bool near(const std::array<int, 3>& got, const std::array<int, 3>& expected) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - expected[i]) > 2) {
      return false;
    }
  }
  return true;
}

std::string text(const std::array<int, 3>& rgb) {
  return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

// Fourteen patches (two rows), one far outside sRGB; sensor 2 reads them
// darker, so that reference and measured halves differ.
RecordedJob job() {
  RecordedJob job;
  // The angle brackets here must reach the page as &lt; and &gt;, which the browser test looks
  // for.
  job.client = "client-<1>";
  job.number = 1;
  Chart chart{"swatches & co.cie", {}};
  for (int i = 0; i < 14; ++i) {
    // Steps through L* 20 to 85, a* -60 to 57 and b* 50 to -47.5, so neighbouring patches differ
    // and a patch drawn in the wrong place shows up as a wrong colour.
    chart.patches.push_back(
        {"S" + std::to_string(i), {20.0 + 5.0 * i, -60.0 + 9.0 * i, 50.0 - 7.5 * i}});
  }
  // Replaces the in-gamut value (45, -15, 12.5) from the loop. It has to happen before the chart
  // is moved into a pointer to const.
  chart.patches[5].lab = {50, 120, -120};
  job.chart = std::make_shared<const Chart>(std::move(chart));
  for (int sensor = 0; sensor < 4; ++sensor) {
    job.sensors[sensor] = measuredAsCharted(job.chart->patches);
  }
  // Index 1 is sensor 2. The darkest patch goes from L* 20 to 8, so the subtraction leaves no
  // lightness below zero.
  for (auto& patch : job.sensors[1]) {
    patch.lab.lightness -= 12.0;
  }
  return job;
}

// Checks the HTML as text first, then has the browser draw it and samples the screenshot where
// `ReportLayout` says the swatch halves are. A wrong colour, a shifted layout or a missing patch
// each fails in the pixel loop.
TEST(ReportTest, TheBrowserShowsTheColoursThatLittleCmsGives) {
  const char* browser = std::getenv("ZELK_CHROMIUM");
  const std::string program = browser != nullptr ? browser : "chromium";
  // The name goes into the shell unquoted, here and in the screenshot command, so ZELK_CHROMIUM
  // must be a single word to the shell.
  if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << program << " is not installed";
  }
  const auto folder = scratchFolder();
  const std::vector<RecordedJob> jobs{job()};
  const auto verifications = zelk::host::colour::verifyJobs(jobs, {});
  std::ostringstream page;
  zelk::host::colour::writeSwatchReport(page, verifications, {});
  const std::string html = page.str();
  // Any link counts, even an XML namespace written as a URL, so markup added to the report must do
  // without one.
  EXPECT_EQ(html.find("http"), std::string::npos) << "self-contained";
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_THAT(html, testing::HasSubstr("client-&lt;1&gt;"));
  EXPECT_THAT(html, testing::HasSubstr("S5*"));
  int patches = 0;
  // The closing quote is left out of the search so that elements with further class names after
  // "patch" are counted too.
  for (auto at = html.find("class=\"patch"); at != std::string::npos;
       at = html.find("class=\"patch", at + 1)) {
    ++patches;
  }
  EXPECT_EQ(patches, 5 * 14) << "four sensors and the agreement view";
  writeFile(folder / "report.html", html);

  const auto screenshot = folder / "shot.png";
  // The flags make pixels comparable: the sRGB colour profile keeps the browser from converting
  // colours for a display, and a scale factor of 1 makes one CSS pixel one image pixel, so layout
  // coordinates index the screenshot directly. The scratch user data directory keeps the run apart
  // from any existing browser profile.
  const std::string command =
      program +
      " --headless --no-sandbox --disable-gpu --force-color-profile=srgb "
      "--force-device-scale-factor=1 --hide-scrollbars --window-size=1100,1400 "
      "--user-data-dir='" +
      (folder / "profile").string() + "' --screenshot='" + screenshot.string() + "' 'file://" +
      (folder / "report.html").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto image = readPng(screenshot);
  ASSERT_TRUE(image) << screenshot;

  // One entry for each job on the page: here a single job of 14 patches.
  const std::vector<std::size_t> counts{14};
  for (int sensor = 1; sensor <= 4; ++sensor) {
    for (std::size_t i = 0; i < 14; ++i) {
      for (const bool measured : {false, true}) {
        // The layout takes the job from 0 but the sensor from 1, while `sensors` is indexed from
        // 0, hence `sensor - 1` below.
        const auto centre = ReportLayout::halfCentre(counts, 0, sensor, i, measured);
        // `pixel` does not check its arguments, so a centre below the 1400-pixel window must stop
        // the test before the lookup.
        ASSERT_LT(centre.y, image->height);
        const LabValue& lab =
            measured ? jobs[0].sensors[sensor - 1][i].lab : jobs[0].chart->patches[i].lab;
        const auto got = image->pixel(centre.x, centre.y);
        EXPECT_TRUE(near(got, lcmsSrgb(lab)))
            << "sensor " << sensor << " patch " << i << (measured ? " measured " : " reference ")
            << text(got) << " against " << text(lcmsSrgb(lab));
      }
    }
    // Where a fifteenth patch would be, the page is blank: 14 are shown.
    const auto after = ReportLayout::halfCentre(counts, 0, sensor, 14, false);
    // Compared as text, so the blank area must be exactly white, without the tolerance that `near`
    // allows.
    EXPECT_EQ(text(image->pixel(after.x, after.y)), "255,255,255") << "sensor " << sensor;
  }
}

// Moves on by one character after a match, so overlapping matches would count: "aa" is found twice
// in "aaa". The markers searched for here cannot overlap themselves.
int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// `count` jobs of a chart of `patches` patches, each read by all sensors as
// the chart, but the last job read 5 L* high by sensor 3.
std::vector<RecordedJob> manyJobs(std::size_t count, std::size_t patches) {
  Chart chart{"many", {}};
  for (std::size_t i = 0; i < patches; ++i) {
    chart.patches.push_back({"P" + std::to_string(i), {50, 0, 0}});
  }
  // All jobs point to one chart, so a thousand jobs do not hold a thousand copies of its patches.
  const auto shared = std::make_shared<const Chart>(std::move(chart));
  std::vector<RecordedJob> jobs(count);
  for (std::size_t index = 0; index < count; ++index) {
    RecordedJob& job = jobs[index];
    job.client = "client-" + std::to_string(index + 1);
    job.number = 1;
    job.chart = shared;
    for (auto& sensor : job.sensors) {
      sensor = measuredAsCharted(shared->patches);
    }
  }
  // Needs at least one job, since `back` on an empty vector is undefined. Index 2 is sensor 3.
  for (auto& patch : jobs.back().sensors[2]) {
    patch.lab.lightness += 5;
  }
  return jobs;
}

// Many jobs, or a chart of many patches, make a page of bounded size: the
// first jobs patch by patch, at most so many patches a view, the table's
// first jobs, and a summary that names the worst job of all.
TEST(ReportTest, ThePageStaysBoundedWhateverTheJobsAndCharts) {
  using Limits = zelk::host::colour::ReportLimits;
  // The first case exceeds the limit on table rows, the second the limit on patches in a view. The
  // messages expected below spell the limits out as 1000 and 1200, so changing either constant
  // means changing those strings.
  const struct {
    std::size_t jobs;
    std::size_t patches;
  } cases[] = {{Limits::kTableJobs + 200, 3}, {2, Limits::kPatchesPerView + 300}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::to_string(testCase.jobs) + " jobs of " + std::to_string(testCase.patches));
    const auto jobs = manyJobs(testCase.jobs, testCase.patches);
    const auto verifications = zelk::host::colour::verifyJobs(jobs, {});
    std::ostringstream page;
    zelk::host::colour::writeSwatchReport(page, verifications, {});
    const std::string html = page.str();
    const std::size_t detailed = std::min(testCase.jobs, Limits::kDetailedJobs);
    const std::size_t perView = std::min(testCase.patches, Limits::kPatchesPerView);
    // Five views for a detailed job, the four sensors and their agreement, each cut to `perView`
    // patches.
    EXPECT_EQ(countOf(html, "class=\"patch"), static_cast<int>(detailed * 5 * perView));
    // Five table rows for a job: 1000 * 5 = 5000 in the first case, 2 * 5 = 10 in the second.
    EXPECT_EQ(countOf(html, "<tr><td>"),
              static_cast<int>(std::min(testCase.jobs, Limits::kTableJobs) * 5));
    EXPECT_LT(html.size(), 4u * 1024 * 1024);
    // Cutting the content must still leave a page that is closed properly.
    EXPECT_THAT(html, testing::EndsWith("</body></html>\n"));
    if (testCase.jobs > Limits::kTableJobs) {
      // Job 1200 lies beyond the table's 1000 jobs, yet the summary must name it, so the maximum
      // has to be taken over all jobs and not over those shown. The 5 L* shift gives 4.91 because
      // CIEDE2000 divides by a lightness weight: between L* 50 and 55 it is 1 + 0.015 * 6.25 /
      // sqrt(26.25), about 1.018.
      EXPECT_THAT(html, testing::HasSubstr("The table shows the first 1000 of 1200 jobs"));
      EXPECT_THAT(html,
                  testing::HasSubstr("the largest maximum 4.91 (client-1200, job 1); 1 with"));
    }
    if (testCase.patches > Limits::kPatchesPerView) {
      EXPECT_THAT(html, testing::HasSubstr("measured (the first 1200 of 1500 patches)</h2>"));
    }
  }
}

}  // namespace
