// The verification report, read as a page and in a real browser: headless
// Chromium shows the verdict and the summary on the first screen, the trend
// plots as SVG, and swatches whose pixels are the sRGB colours that Little
// CMS gives, on the chart's own grid, with a divider between the halves.
#include <unistd.h>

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
#include "host/colour/verification_output.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using zelk::host::Chart;
using zelk::host::LabValue;
using zelk::host::colour::Criterion;
using zelk::host::colour::DeltaE;
using zelk::host::colour::JobVerification;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::ReportFacts;
using zelk::host::colour::ReportLayout;
using zelk::host::colour::ReportLimits;
using zelk::host::colour::SwatchGrid;
using zelk::host::colour::SwatchReport;
using zelk::host::colour::VerifyOptions;
using zelk::host::colour::history::SensorTrend;
using namespace zelk::host::colour::testing;
using ::testing::HasSubstr;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  std::array<int, 3> pixel(ReportLayout::Point at) const {
    const std::size_t offset = (static_cast<std::size_t>(at.y) * width + at.x) * 4;
    return {rgba[offset], rgba[offset + 1], rgba[offset + 2]};
  }
};

std::optional<Image> readPng(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Image result{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return result;
}

// What Little CMS itself gives for `lab` in 8-bit sRGB.
std::array<int, 3> lcmsSrgb(const LabValue& lab) {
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

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The text of each cell of each row but the heading of the table of class
// `name` in `html`.
std::vector<std::vector<std::string>> tableRows(const std::string& html, const std::string& name) {
  const auto start = html.find("<table class=\"" + name + "\">");
  const auto end = html.find("</table>", start);
  std::vector<std::vector<std::string>> rows;
  for (auto row = html.find("<tr><td", start); row < end; row = html.find("<tr><td", row + 1)) {
    const auto rowEnd = html.find("</tr>", row);
    std::vector<std::string> cells;
    for (auto cell = html.find("<td", row); cell < rowEnd; cell = html.find("<td", cell + 1)) {
      const auto text = html.find('>', cell) + 1;
      cells.push_back(html.substr(text, html.find("</td>", text) - text));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Headless Chromium as the tests run it: a fresh profile, nothing fetched.
class Browser {
 public:
  Browser() {
    const char* browser = std::getenv("ZELK_CHROMIUM");
    mProgram = browser != nullptr ? browser : "chromium";
    mFound = std::system(("command -v " + mProgram + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool found() const { return mFound; }
  const std::string& program() const { return mProgram; }

  // Runs the browser on `page` with `what` (--screenshot=..., --dump-dom,
  // --print-to-pdf=...) and a window of `width` by `height`; its standard
  // output goes to `output`.
  bool run(const std::filesystem::path& folder,
           const std::filesystem::path& page,
           const std::string& what,
           int width,
           int height,
           const std::filesystem::path& output) const {
    const std::string command =
        mProgram + " --headless --disable-gpu --disable-quic --no-first-run " +
        "--disable-background-networking --disable-component-update --disable-sync " +
        (geteuid() == 0 ? "--no-sandbox " : "") +
        "--force-color-profile=srgb --force-device-scale-factor=1 --hide-scrollbars " +
        "--window-size=" + std::to_string(width) + "," + std::to_string(height) +
        " --user-data-dir='" + (folder / "profile").string() + "' " + what + " 'file://" +
        page.string() + "' >'" + output.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  std::optional<Image> screenshot(const std::filesystem::path& folder,
                                  const std::filesystem::path& page,
                                  int width,
                                  int height) const {
    const auto shot = folder / (page.stem().string() + ".png");
    if (!run(folder, page, "--screenshot='" + shot.string() + "'", width, height,
             folder / "screenshot.out")) {
      return std::nullopt;
    }
    return readPng(shot);
  }

 private:
  std::string mProgram;
  bool mFound = false;
};

Criterion meanLimit(double limit) {
  Criterion criterion;
  criterion.limit = limit;
  return criterion;
}

// A page and its shape, the jobs gathered as the workflow gathers them.
struct Page {
  std::string html;
  ReportLayout::Shape shape;
};

Page reportOf(const std::vector<RecordedJob>& jobs,
              const VerifyOptions& options,
              ReportFacts facts) {
  const std::vector<JobVerification> verifications = zelk::host::colour::verifyJobs(jobs, options);
  SwatchReport report(options);
  for (const JobVerification& verification : verifications) {
    report.add(verification, zelk::host::colour::jobDeltas(*verification.job, options.formula));
  }
  if (!options.tolerances.criteria.empty()) {
    facts.verdict = zelk::host::colour::verdictText(verifications, options);
  }
  std::ostringstream page;
  report.write(page, facts);
  return {page.str(), report.shape(facts)};
}

ReportFacts someFacts() {
  return {"2026-12-24T03:31:53Z", "1.2.3", "", "", false, {}, {}};
}

// Thirteen patches of a chart laid out by SAMPLE_LOC on two pages: two
// rows of seven, listed out of order with the cells B5 to B7 left empty,
// and a row of two; one colour far outside sRGB. Two clients' jobs: sensor 2 reads darker and
// sensor 3 redder, the second client's the more.
std::vector<RecordedJob> gridJobs() {
  Chart chart{"swatches & co.cie", {}};
  chart.hasLocations = true;
  const char* locations[] = {"B3", "A1", "A2",  "B1", "A7",  "A3", "A4",
                             "B2", "A5", "2A1", "A6", "2A2", "B4"};
  for (int i = 0; i < 13; ++i) {
    chart.patches.push_back(
        {"S" + std::to_string(i), {20.0 + 5.0 * i, -60.0 + 9.0 * i, 50.0 - 7.5 * i}, locations[i]});
  }
  chart.patches[5].lab = {50, 120, -120};
  const auto shared = std::make_shared<const Chart>(std::move(chart));
  std::vector<RecordedJob> jobs;
  for (const double off : {4.0, 12.0}) {
    RecordedJob job;
    job.client = "client-<" + std::to_string(jobs.size() + 1) + ">";
    job.number = 1;
    job.chart = shared;
    for (auto& sensor : job.sensors) {
      sensor = measuredAsCharted(shared->patches);
    }
    for (auto& value : job.sensors[1]) {
      value.lab.lightness -= off;
    }
    for (auto& value : job.sensors[2]) {
      value.lab.a += off / 2;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

TEST(ReportTest, ThePageLeadsWithTheVerdictAndStaysSelfContained) {
  VerifyOptions options;
  options.tolerances.criteria = {meanLimit(0.5)};
  const Page page = reportOf(gridJobs(), options, someFacts());
  const std::string& html = page.html;
  EXPECT_EQ(html.find("http"), std::string::npos) << "self-contained";
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
  EXPECT_THAT(html, HasSubstr("@media print"));
  // The first screen: the chart, the date, the versions, the verdict, its
  // failures and the summary, in this order before anything else.
  const std::vector<std::string> order = {"<h1>Verification report: swatches &amp; co.cie</h1>",
                                          "Run started 2026-12-24T03:31:53Z",
                                          "zelk-host 1.2.3",
                                          "module version unknown",
                                          "<div class=\"verdict fail\"",
                                          "FAIL: 4 of 8 criteria failed, in 2 of 2 jobs",
                                          "FAIL client-&lt;1&gt; job 1 sensor 2: mean ΔE00",
                                          "<table class=\"summary\">",
                                          "<table class=\"worst\">",
                                          "<svg",
                                          "<div class=\"swatches\">",
                                          "<table class=\"jobs\">"};
  std::size_t at = 0;
  for (const std::string& part : order) {
    const std::size_t found = html.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " after " << html.substr(0, at);
    at = found;
  }
  EXPECT_EQ(page.shape.failureLines, 4u);
  EXPECT_THAT(html,
              HasSubstr("Swatches of client-&lt;2&gt;, job 1, the job with the largest mean"));
  EXPECT_THAT(html, HasSubstr(">S5 A3*<br>")) << "the clipped colour is marked";
  EXPECT_EQ(countOf(html, "class=\"patch"), 5 * 13) << "four sensors and the agreement, one job";
}

// The worst patches of the whole run, worst first: across jobs and sensors,
// the earlier of equal ones first, at most kWorstPatches; the swatches are
// those of the job with the largest mean of a sensor.
TEST(ReportTest, TheWorstPatchesOfTheRunComeFirst) {
  Chart chart{"grey.cie", {}};
  for (int i = 0; i < 30; ++i) {
    chart.patches.push_back({"P" + std::to_string(i), {50, 0, 0}});
  }
  const auto shared = std::make_shared<const Chart>(std::move(chart));
  std::vector<RecordedJob> jobs(3);
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    jobs[index].client = "client-" + std::to_string(index + 1);
    jobs[index].number = 1;
    jobs[index].chart = shared;
    for (auto& sensor : jobs[index].sensors) {
      sensor = measuredAsCharted(shared->patches);
    }
  }
  for (int i = 0; i < 30; ++i) {
    jobs[0].sensors[0][i].lab.lightness += 0.1 * i;
  }
  jobs[1].sensors[3][7].lab.lightness += 10;
  jobs[2].sensors[1][3].lab.lightness += 10;
  const Page page = reportOf(jobs, {}, someFacts());
  const std::string& html = page.html;
  EXPECT_THAT(html, HasSubstr("<div class=\"verdict none\""));
  EXPECT_THAT(html, HasSubstr("No verdict: no limit was given"));

  std::vector<std::string> rows;
  for (const std::vector<std::string>& cells : tableRows(html, "worst")) {
    ASSERT_EQ(cells.size(), 16u);
    rows.push_back(cells[1] + " " + cells[2] + " " + cells[3]);
    EXPECT_EQ(cells[4], "") << "the chart has no SAMPLE_LOC";
    EXPECT_EQ(cells[5] + " " + cells[6] + " " + cells[7], "50.00 0.00 0.00");
    EXPECT_NEAR(std::stod(cells[8]) - 50.0, std::stod(cells[12]), 0.011)
        << "ΔL* is the measured lightness less the chart's";
    EXPECT_EQ(cells[13] + " " + cells[14], "0.00 0.00") << "no chroma, no hue";
  }
  ASSERT_EQ(rows.size(), ReportLimits::kWorstPatches);
  EXPECT_EQ(rows[0], "client-2, job 1 4 P7");
  EXPECT_EQ(rows[1], "client-3, job 1 2 P3") << "equal to the first, and later";
  EXPECT_EQ(rows[2], "client-1, job 1 1 P29");
  EXPECT_EQ(rows.back(), "client-1, job 1 1 P7");
  EXPECT_EQ(page.shape.worstRows, ReportLimits::kWorstPatches);
  EXPECT_THAT(html, HasSubstr("Swatches of client-1, job 1, the job with the largest mean "
                              "(sensor 1, "));
  EXPECT_THAT(html, HasSubstr(", in chart order"));
}

TEST(ReportTest, TheBrowserShowsTheVerdictFirstAndTheSwatchesInLittleCmsColours) {
  const Browser browser;
  if (!browser.found()) {
    GTEST_SKIP() << browser.program() << " is not installed";
  }
  const auto folder = scratchFolder();
  VerifyOptions options;
  options.tolerances.criteria = {meanLimit(0.5)};
  const auto jobs = gridJobs();
  const Page page = reportOf(jobs, options, someFacts());
  const auto file = writeFile(folder / "report.html", page.html);

  // The first screen of a common laptop holds the verdict and the summary.
  const auto first = browser.screenshot(folder, file, 1280, 800);
  ASSERT_TRUE(first);
  EXPECT_TRUE(near(first->pixel(ReportLayout::verdictPoint()), {179, 38, 30}))
      << text(first->pixel(ReportLayout::verdictPoint())) << ": the verdict's FAIL colour";
  ASSERT_LE(ReportLayout::summaryBottom(page.shape), 800);
  EXPECT_TRUE(near(first->pixel(ReportLayout::summaryHeadingPoint(page.shape)), {221, 227, 234}))
      << text(first->pixel(ReportLayout::summaryHeadingPoint(page.shape)));

  // The swatches of the worst job, on the chart's pages.
  const auto whole = browser.screenshot(folder, file, 1280, 2600);
  ASSERT_TRUE(whole);
  const RecordedJob& shown = jobs[1];
  const SwatchGrid grid =
      zelk::host::colour::swatchGrid(shown.chart->patches, 13, ReportLayout::kColumns);
  ASSERT_TRUE(grid.byLocation);
  ASSERT_EQ(grid.blocks.size(), 2u);
  for (int sensor = 1; sensor <= 4; ++sensor) {
    for (std::size_t i = 0; i < 13; ++i) {
      for (const bool measured : {false, true}) {
        const auto centre = ReportLayout::halfCentre(page.shape, grid, sensor, i, measured);
        ASSERT_LT(centre.y, whole->height);
        const LabValue& lab =
            measured ? shown.sensors[sensor - 1][i].lab : shown.chart->patches[i].lab;
        EXPECT_TRUE(near(whole->pixel(centre), lcmsSrgb(lab)))
            << "sensor " << sensor << " patch " << i << (measured ? " measured " : " reference ")
            << text(whole->pixel(centre)) << " against " << text(lcmsSrgb(lab));
      }
      EXPECT_EQ(text(whole->pixel(ReportLayout::dividerPoint(page.shape, grid, sensor, i, false))),
                "0,0,0");
      EXPECT_EQ(text(whole->pixel(ReportLayout::dividerPoint(page.shape, grid, sensor, i, true))),
                "255,255,255");
    }
    // B5, where no patch is, stays blank: one cell right of B4.
    auto empty = ReportLayout::halfCentre(page.shape, grid, sensor, 12, false);
    empty.x += ReportLayout::kCellWidth + ReportLayout::kCellGap;
    EXPECT_EQ(text(whole->pixel(empty)), "255,255,255") << "sensor " << sensor;
  }
}

TEST(ReportTest, TheBrowserReadsTheTrendsAsSvgAndPrintsThePage) {
  const Browser browser;
  if (!browser.found()) {
    GTEST_SKIP() << browser.program() << " is not installed";
  }
  const auto folder = scratchFolder();
  ReportFacts facts = someFacts();
  facts.history = true;
  for (int sensor = 1; sensor <= 4; ++sensor) {
    facts.earlierRuns.push_back({"swatches & co.cie",
                                 "2000",
                                 sensor,
                                 {{3, "t", 1, 13, 0.5, 1.0, 0.9}, {5, "t", 1, 13, 0.7, 1.5, 1.2}}});
  }
  facts.earlierRuns.push_back({"other.cie", "2000", 1, {{4, "t", 1, 13, 9.0, 9.0, 9.0}}});
  const Page page = reportOf(gridJobs(), {}, facts);
  EXPECT_TRUE(page.shape.runTrend);
  const auto file = writeFile(folder / "report.html", page.html);
  const auto dom = folder / "dom.html";
  ASSERT_TRUE(browser.run(folder, file, "--dump-dom", 1280, 800, dom));
  const std::string parsed = readText(dom);
  EXPECT_EQ(countOf(parsed, "<svg"), 2) << "per job and per run";
  EXPECT_EQ(countOf(parsed, "<polyline class=\"mean sensor-"), 8);
  EXPECT_EQ(countOf(parsed, "<polyline class=\"peak sensor-"), 8);
  // Runs 3 and 5 of this chart and this run; the other chart's run 4 is not
  // on it.
  EXPECT_THAT(parsed, HasSubstr(">3</text>"));
  EXPECT_THAT(parsed, HasSubstr(">5</text>"));
  EXPECT_THAT(parsed, HasSubstr(">this</text>"));
  EXPECT_EQ(parsed.find(">4</text>"), std::string::npos);

  const auto pdf = folder / "report.pdf";
  ASSERT_TRUE(browser.run(folder, file,
                          "--no-pdf-header-footer --print-to-pdf='" + pdf.string() + "'", 1280, 800,
                          folder / "print.out"));
  std::ifstream printed(pdf, std::ios::binary);
  std::string head(5, '\0');
  printed.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

// `count` jobs of a chart of `patches` patches, each read by all sensors as
// the chart, but the last job read 5 L* high by sensor 3.
std::vector<RecordedJob> manyJobs(std::size_t count, std::size_t patches) {
  Chart chart{"many", {}};
  for (std::size_t i = 0; i < patches; ++i) {
    chart.patches.push_back({"P" + std::to_string(i), {50, 0, 0}});
  }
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
  for (auto& patch : jobs.back().sensors[2]) {
    patch.lab.lightness += 5;
  }
  return jobs;
}

// Many jobs, or a chart of many patches, make a page of bounded size: one
// job's swatches, at most so many patches a view, the table's first jobs,
// a trend of at most so many places, and a summary over all jobs.
TEST(ReportTest, ThePageStaysBoundedWhateverTheJobsAndCharts) {
  VerifyOptions options;
  options.tolerances.criteria = {meanLimit(1.0)};
  const struct {
    std::size_t jobs;
    std::size_t patches;
  } cases[] = {{ReportLimits::kTableJobs + 200, 3}, {2, ReportLimits::kPatchesPerView + 300}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::to_string(testCase.jobs) + " jobs of " + std::to_string(testCase.patches));
    const Page page = reportOf(manyJobs(testCase.jobs, testCase.patches), options, someFacts());
    const std::string& html = page.html;
    const std::size_t perView = std::min(testCase.patches, ReportLimits::kPatchesPerView);
    EXPECT_EQ(countOf(html, "class=\"patch"), static_cast<int>(5 * perView));
    EXPECT_EQ(countOf(html, "<tr><td class=\"name\">client-"),
              static_cast<int>(std::min(testCase.jobs, ReportLimits::kTableJobs) * 5));
    EXPECT_LE(page.shape.worstRows, ReportLimits::kWorstPatches);
    EXPECT_LT(html.size(), 4u * 1024 * 1024);
    EXPECT_THAT(html, testing::EndsWith("</body></html>\n"));
    // The last job fails, and the summary finds it among all.
    EXPECT_THAT(html,
                HasSubstr("FAIL client-" + std::to_string(testCase.jobs) + " job 1 sensor 3"));
    EXPECT_THAT(html, HasSubstr("<td>4.91</td><td class=\"name\">client-" +
                                std::to_string(testCase.jobs) + ", job 1</td>"));
    const std::string line = "class=\"mean sensor-1\"";
    const auto from = html.find(" points=\"", html.find(line));
    ASSERT_NE(from, std::string::npos);
    const std::string points = html.substr(from, html.find('"', from + 9) - from);
    EXPECT_LE(countOf(points, ","), static_cast<int>(ReportLimits::kTrendPlaces));
    if (testCase.jobs > ReportLimits::kTableJobs) {
      EXPECT_THAT(html, HasSubstr("The table shows the first 1000 of 1200 jobs"));
      EXPECT_THAT(html, HasSubstr("4 a place"));
    }
    if (testCase.patches > ReportLimits::kPatchesPerView) {
      EXPECT_THAT(html, HasSubstr("in chart order (the first 2000 of 2300 patches)</h2>"));
    }
  }
}

}  // namespace
