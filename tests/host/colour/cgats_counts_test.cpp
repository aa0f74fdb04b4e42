// The first table of a chart made fit for Little CMS: NUMBER_OF_FIELDS set
// to the fields that the data format names wherever Little CMS would take a
// keyword for it, NUMBER_OF_SETS checked against the data, the rest of the
// text left out, includes refused; each counted table read back by Little
// CMS with the same counts.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "host/colour/cgats_counts.h"
#include "host/colour/lcms_context.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::colour::countedFirstTable;

// The largest number of sets that most tests allow; the refusals quote it. The limit is an
// argument, so the test of large tables can pass 1000 instead.
constexpr std::size_t kMostSets = 32766;

const std::string kFormat = "BEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n";
// Two sets of four values, agreeing with kFormat. The last set starts with B, the id that is
// looked for when the table is read back.
const std::string kData = "NUMBER_OF_SETS 2\nBEGIN_DATA\nA 1 2 3\nB 4 5 6\nEND_DATA\n";

// What Little CMS reads of a counted table.
struct Read {
  // Stays false when Little CMS refuses the text, since a default Read is returned then.
  bool loaded = false;
  // The count that the header claims, kept apart from formatFields, the names that the data format
  // really holds, because the two can disagree.
  double fields = 0;
  double sets = 0;
  int formatFields = 0;
  unsigned tables = 0;
  std::string lastId;
};

// Loads the text in a context of its own and asks Little CMS for the counts, so that they are
// judged by the library that will use them and not by the code under test.
Read readWithLittleCms(const std::string& text) {
  zelk::host::colour::LcmsContext context;
  const zelk::host::colour::It8Handle it8(
      cmsIT8LoadFromMem(context.get(), text.data(), static_cast<cmsUInt32Number>(text.size())));
  if (!it8) {
    return {};
  }
  // The names belong to the loaded table and are not freed here; only their number is used.
  char** names = nullptr;
  const int count = cmsIT8EnumDataFormat(it8.get(), &names);
  const int sets = static_cast<int>(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"));
  // Rows and columns count from 0, so this is the first value of the last set: row 1, column 0 for
  // two sets, which is B in kData.
  const char* lastId = cmsIT8GetDataRowCol(it8.get(), sets - 1, 0);
  // A null id becomes an empty string, as a std::string cannot be built from null.
  return {true,
          cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_FIELDS"),
          static_cast<double>(sets),
          count,
          cmsIT8TableCount(it8.get()),
          lastId != nullptr ? lastId : ""};
}

// Texts that Little CMS refuses or misreads as they are, or that would make
// it read out of bounds: each counted table says four fields and two sets,
// and Little CMS reads it so.
TEST(CountedTableTest, EveryFieldCountThatLittleCmsWouldSeeSaysTheFormatsFields) {
  // Each case hides or misplaces the count in another way, while the format names four fields and
  // the data hold two sets throughout. Only the handling of the keyword can therefore change the
  // outcome.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"more fields than named, as ColorChecker.ti2",
       "CTI2\nNUMBER_OF_FIELDS 9\n" + kFormat + kData},
      {"fewer fields than named", "CTI2\nNUMBER_OF_FIELDS 2\n" + kFormat + kData},
      {"no count at all", "CTI2\nDESCRIPTOR \"x\"\n" + kFormat + kData},
      {"a larger count between the format and the data",
       "CTI2\nNUMBER_OF_FIELDS 4\n" + kFormat + "NUMBER_OF_FIELDS 9\n" + kData},
      {"in another case, and as a string", "CTI2\nnumber_of_fields \"9\"\n" + kFormat + kData},
      {"without a value, before a comment", "CTI2\nNUMBER_OF_FIELDS # none\n" + kFormat + kData},
      {"a string without its end, which takes in the line end",
       "CTI2\nNUMBER_OF_FIELDS \"9\n" + kFormat + kData},
      {"after a number that ends at its fraction",
       "CTI2\nORIGINATOR 1.5NUMBER_OF_FIELDS 9\n" + kFormat + kData},
      {"after a hexadecimal number", "CTI2\nORIGINATOR 0x1FNUMBER_OF_FIELDS 9\n" + kFormat + kData},
      {"on the first line after a tab that the line's quotes hide",
       "C\"x\tNUMBER_OF_FIELDS 9 D\"\n" + kFormat + kData},
      {"as keywords of a first line of two words",
       "NUMBER_OF_FIELDS 9\nDESCRIPTOR x\n" + kFormat + kData},
      {"pairs on one line, the count a value", "CTI2\nA NUMBER_OF_FIELDS B C\n" + kFormat + kData},
      {"Windows line ends", "CTI2\r\nNUMBER_OF_FIELDS 9\r\n" + kFormat + kData},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    const auto table = countedFirstTable(testCase.text, kMostSets);
    // Stops here on a refusal, as there is no table to look into then.
    ASSERT_TRUE(table.ok()) << table.status().message();
    EXPECT_EQ(table.value().fields, 4u);
    EXPECT_EQ(table.value().sets, 2u);
    const Read read = readWithLittleCms(table.value().text);
    ASSERT_TRUE(read.loaded) << table.value().text;
    EXPECT_EQ(read.fields, 4);
    EXPECT_EQ(read.formatFields, 4);
    EXPECT_EQ(read.sets, 2);
    // The id shows that the values were split into rows of four: rows of another width would put
    // another value first in the last one.
    EXPECT_EQ(read.lastId, "B");
  }
}

// The text NUMBER_OF_FIELDS 99 stands once in a quoted string and once in a comment, before the
// real count of 4. Neither place holds a keyword, so both must come through character for
// character.
TEST(CountedTableTest, KeywordsInStringsAndCommentsStayAsTheyAre) {
  const std::string text =
      "CTI2\nDESCRIPTOR \"NUMBER_OF_FIELDS 99\"\n# NUMBER_OF_FIELDS 99\n"
      "NUMBER_OF_FIELDS 4\n" +
      kFormat + kData;
  const auto table = countedFirstTable(text, kMostSets);
  ASSERT_TRUE(table.ok()) << table.status().message();
  EXPECT_THAT(table.value().text, HasSubstr("DESCRIPTOR \"NUMBER_OF_FIELDS 99\"\n"));
  EXPECT_THAT(table.value().text, HasSubstr("# NUMBER_OF_FIELDS 99\n"));
}

// Later tables are never the chart: what follows the first one, however
// bad, is left out.
TEST(CountedTableTest, OnlyTheFirstTableIsKept) {
  // The second table has a wrong count, a format without an end and a control character. Each
  // would be a reason to refuse it if it were read as part of the chart.
  const std::string text = "CTI2\nNUMBER_OF_FIELDS 4\n" + kFormat + kData +
                           "CTI3\nNUMBER_OF_FIELDS 1\nBEGIN_DATA_FORMAT\nX Y\n\x01 garbage";
  const auto table = countedFirstTable(text, kMostSets);
  ASSERT_TRUE(table.ok()) << table.status().message();
  // The kept text ends right at END_DATA, without even the line end that follows it in the file.
  EXPECT_THAT(table.value().text, testing::EndsWith("B 4 5 6\nEND_DATA"));
  EXPECT_EQ(readWithLittleCms(table.value().text).tables, 1u);
}

TEST(CountedTableTest, WhatTheCountsCannotAgreeWithIsRefusedWithTheReason) {
  const std::string head = "CTI2\nNUMBER_OF_FIELDS 4\n";
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {head + kFormat + "NUMBER_OF_SETS 3\nBEGIN_DATA\nA 1 2 3\nB 4 5 6\nEND_DATA\n",
       "line 6: NUMBER_OF_SETS is 3, but the data hold 2 sets"},
      {head + kFormat + "NUMBER_OF_SETS 2\nBEGIN_DATA\nA 1 2 3\nB 4 5\nEND_DATA\n",
       "holds 7 data values, which are not whole sets of its 4 fields"},
      {head + kFormat + "BEGIN_DATA\nA 1 2 3\nEND_DATA\n", "has no NUMBER_OF_SETS before its data"},
      {head + kFormat + "NUMBER_OF_SETS\nBEGIN_DATA\nA 1 2 3\nEND_DATA\n",
       "NUMBER_OF_SETS is empty, but the data hold 1 sets"},
      {head + kFormat, "holds no patches"},
      {head + kFormat + "NUMBER_OF_SETS 0\nBEGIN_DATA\nEND_DATA\n", "holds no patches"},
      {head + kFormat + "NUMBER_OF_SETS 99999\n", "NUMBER_OF_SETS 99999 is more than the 32766"},
      {head + kFormat + kFormat + kData, "line 6: a second BEGIN_DATA_FORMAT"},
      {head + "NUMBER_OF_SETS 1\nBEGIN_DATA\nA\nEND_DATA\n",
       "BEGIN_DATA comes before any BEGIN_DATA_FORMAT"},
      {head + "BEGIN_DATA_FORMAT\nSAMPLE_ID 7 LAB_L\nEND_DATA_FORMAT\n" + kData,
       "line 4: 7 cannot name a field"},
      {head + "BEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L\n", "line 3: BEGIN_DATA_FORMAT has no END_DATA"},
      {head + "BEGIN_DATA_FORMAT SAMPLE_ID\nEND_DATA_FORMAT\n", "BEGIN_DATA_FORMAT must end its"},
      {head + "\"quoted\" x\n" + kFormat + kData, "line 3: \"quoted\" stands where a keyword"},
      {head + "ORIGINATOR\tEND_DATA\n" + kFormat + kData, "line 3: ORIGINATOR has no value"},
      {head + kFormat + "NUMBER_OF_SETS 1\nBEGIN_DATA\nA 1 KEYWORD 3\nEND_DATA\n",
       "line 8: KEYWORD stands among the data"},
      {head + "ORIGINATOR \x07\n" + kFormat + kData,
       "line 3: the character 0x07 cannot stand outside a quoted string"},
      {head + "ORIGINATOR 0x1FFFFFFFF\n" + kFormat + kData, "line 3: a number too large"},
      {"one line without an end, which is no CGATS file", "is not a CGATS file"},
      {"CTI2 and three words\n" + kFormat + kData, "is not a CGATS file"},
  };
  // The expected texts are parts of the messages, so a case pins down the reason, and the line
  // where it gives one, but not the whole wording.
  for (const auto& testCase : cases) {
    const auto table = countedFirstTable(testCase.text, kMostSets);
    ASSERT_FALSE(table.ok()) << testCase.text;
    EXPECT_THAT(table.status().message(), HasSubstr(testCase.expected)) << testCase.text;
  }
}

// Little CMS would open the file that an include names and read it into
// the chart, a FIFO or a device as well.
TEST(CountedTableTest, AChartThatIncludesAnotherFileIsRefused) {
  // Both the dot and the dollar form count, in upper, lower or mixed case, and the message repeats
  // the word as the chart spells it.
  for (const char* include : {".INCLUDE", "$include", ".Include"}) {
    const std::string text =
        "CTI2\nNUMBER_OF_FIELDS 4\n" + kFormat + include + " \"/etc/passwd\"\n" + kData;
    const auto table = countedFirstTable(text, kMostSets);
    ASSERT_FALSE(table.ok()) << include;
    EXPECT_THAT(table.status().message(),
                HasSubstr(std::string("line 6: it includes another file (") + include));
  }
}

TEST(CountedTableTest, LargeTablesStopAtLittleCmsLimits) {
  // 30000 sets of 7 fields are 210000 values, above the limit of 200000, while 30000 sets alone
  // stay below kMostSets. So it is the number of values that refuses the table.
  std::string text =
      "CTI2\nNUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\nA B C D E F G\n"
      "END_DATA_FORMAT\nNUMBER_OF_SETS 30000\nBEGIN_DATA\n";
  for (int set = 0; set < 30000; ++set) {
    text += "1 2 3 4 5 6 7\n";
  }
  const auto table = countedFirstTable(text + "END_DATA\n", kMostSets);
  ASSERT_FALSE(table.ok());
  EXPECT_THAT(table.status().message(),
              HasSubstr("holds 30000 sets of 7 fields, more than the 200000 values"));
  // The same table with a limit of 1000 sets is refused for the number that it claims, with a
  // message of its own.
  const auto claimed = countedFirstTable(text + "END_DATA\n", 1000);
  ASSERT_FALSE(claimed.ok());
  EXPECT_THAT(claimed.status().message(), HasSubstr("NUMBER_OF_SETS 30000 is more than the 1000"));
  // Replaces the ten characters of "SETS 30000", so that the claim of 2 passes the limit of 1000.
  // The 30000 rows that follow must then be counted and refused themselves: a small claim does not
  // let a large table in.
  text.replace(text.find("SETS 30000"), 10, "SETS 2");
  const auto held = countedFirstTable(text + "END_DATA\n", 1000);
  ASSERT_FALSE(held.ok());
  EXPECT_THAT(held.status().message(), HasSubstr("holds 30000 patches, more than the 1000"));
}

// Every chart of the reference set: its counted table reads with Little
// CMS, holding what the file holds.
TEST(CountedTableTest, TheReferenceChartsReadWithTheirCounts) {
  const std::filesystem::path folder = "/usr/share/color/argyll/ref";
  // The charts come with an installed package, not with the tests, so a machine without them skips
  // the test. One file stands for the whole folder.
  if (!std::filesystem::exists(folder / "ColorChecker.ti2")) {
    GTEST_SKIP() << "no reference charts in " << folder;
  }
  const struct {
    const char* name;
    std::size_t fields;
    std::size_t sets;
  } charts[] = {{"ColorChecker.ti2", 8, 24},
                {"FograStrip3.ti1", 8, 72},
                {"ECI2002.ti2", 9, 1539},
                {"ColorChecker.cie", 4, 24}};
  for (const auto& chart : charts) {
    SCOPED_TRACE(chart.name);
    const auto table =
        countedFirstTable(zelk::host::colour::testing::readText(folder / chart.name), kMostSets);
    ASSERT_TRUE(table.ok()) << table.status().message();
    EXPECT_EQ(table.value().fields, chart.fields);
    EXPECT_EQ(table.value().sets, chart.sets);
    const Read read = readWithLittleCms(table.value().text);
    EXPECT_TRUE(read.loaded);
    // Compares the number of names in the format, not the claimed count, with the chart's known
    // fields.
    EXPECT_EQ(read.formatFields, static_cast<int>(chart.fields));
    EXPECT_EQ(read.sets, static_cast<double>(chart.sets));
  }
}

}  // namespace
