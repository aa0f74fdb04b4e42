// zelk-host run as a program: its exit status, standard output and standard
// error for the demo, scenario files, standard input and bad command lines.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

std::string temporaryPath(const std::string& name) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "zelk_host_" + test->name() + "_" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Runs zelk-host with `arguments` and its standard input redirected by
// `inputRedirection`, a shell redirection such as "<FILE" or "<&-".
ProcessResult runHostReading(const std::vector<std::string>& arguments,
                             const std::string& inputRedirection) {
  const std::string out = temporaryPath("out");
  const std::string err = temporaryPath("err");
  std::string command = quoted(ZELK_HOST_PROGRAM);
  for (const std::string& argument : arguments) {
    command += " " + quoted(argument);
  }
  command += " " + inputRedirection + " >" + quoted(out) + " 2>" + quoted(err);
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

// Runs zelk-host with `arguments` and `input` on its standard input.
ProcessResult runHost(const std::vector<std::string>& arguments, const std::string& input = "") {
  const std::string in = temporaryPath("in");
  writeFile(in, input);
  return runHostReading(arguments, "<" + quoted(in));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(HostCommandTest, DemoRunsThePrintJobAndExitsZero) {
  const ProcessResult result = runHost({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, IsEmpty());
  EXPECT_EQ(countOf(result.out, " confirmed\n"), 14);
  EXPECT_EQ(countOf(result.out, "measurement to client-1: data ok"), 3);
  EXPECT_EQ(countOf(result.out, "measurement to client-1: data not ok"), 1);
  EXPECT_EQ(countOf(result.out, "error report to ColorCalibrationServer: type 2"), 2);
}

TEST(HostCommandTest, JsonlOutputIsOneObjectPerLine) {
  const ProcessResult result = runHost({"--format", "jsonl", "--trace-level", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  int phases = 0;
  int traces = 0;
  for (const std::string& line : linesOf(result.out)) {
    const auto event = nlohmann::json::parse(line);
    phases += event["event"] == "phase" ? 1 : 0;
    traces += event["event"] == "trace" ? 1 : 0;
  }
  EXPECT_EQ(phases, 14);
  EXPECT_GT(traces, 0);
}

TEST(HostCommandTest, ScenarioComesFromAFileOrStandardInput) {
  const std::string scenario = "{\"ils\": {\"invalid\": true, \"last\": true}}\n";
  const std::string path = temporaryPath("scenario.jsonl");
  writeFile(path, scenario);
  for (const auto& result :
       {runHost({path, "--clients", "2"}), runHost({"-", "--clients", "2"}, scenario)}) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(countOf(result.out, "data not ok, last of job, no sensor data"), 2) << result.out;
  }
}

TEST(HostCommandTest, BadScenarioReportsEveryBadLineAndRunsNothing) {
  const std::string path = temporaryPath("bad.jsonl");
  writeFile(path,
            "{\"subscribe\": \"a\"}\n"
            "{\"ils\": \n"
            "\n"
            "{\"walk\": {}}\n"
            "{\"ils\": {\"sensors\": [{\"L\": [700], \"a\": [0], \"b\": [0]}, {}, {}, {}]}}\n"
            "{\"message\": {\"id\": 20533, \"fields\": [{\"bytes\": \"abc\"}]}}\n");
  const ProcessResult result = runHost({path});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.out, IsEmpty());
  const auto lines = linesOf(result.err);
  ASSERT_EQ(lines.size(), 4u) << result.err;
  EXPECT_THAT(lines[0], testing::StartsWith(path + ":2: not valid JSON: "));
  EXPECT_EQ(lines[1], path +
                          ":4: unknown step \"walk\" (known steps: ils, message, "
                          "component_state, printer_state, subscribe, unsubscribe, chart)");
  EXPECT_EQ(lines[2], path + ":5: ils.sensors[0].L[0]: 700 is out of range (0 to 655.35)");
  EXPECT_EQ(lines[3],
            path + ":6: message.fields[0].bytes: must be a string of hex digits, two per byte");

  const ProcessResult fromInput = runHost({"-"}, "\n{\"subscribe\": 1}\n");
  EXPECT_EQ(fromInput.status, 2);
  EXPECT_EQ(fromInput.err, "<stdin>:2: subscribe: must be a client's name (a non-empty string)\n");
}

TEST(HostCommandTest, UnreadableScenarioIsAUsageError) {
  const ProcessResult result = runHost({"/nonexistent/scenario.jsonl"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "zelk-host: cannot read /nonexistent/scenario.jsonl: No such file or directory\n");
  EXPECT_THAT(result.out, IsEmpty());
}

TEST(HostCommandTest, EmptyScenarioRunsTheLifecycleAndAReadErrorSaysWhy) {
  const std::string empty = temporaryPath("empty.jsonl");
  const std::string blank = temporaryPath("blank.jsonl");
  const std::string longLine = temporaryPath("long.jsonl");
  writeFile(empty, "");
  writeFile(blank, "\n \r\n\n");
  writeFile(longLine, "{\"subscribe\": \"a\"}\n{\"subscribe\": \"ab\"}\n");
  const std::string directory = testing::TempDir();
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{empty}, "</dev/null", 0, ""},
      {{blank}, "</dev/null", 0, ""},
      {{"-"}, "</dev/null", 0, ""},
      {{"-"}, "<" + quoted(blank), 0, ""},
      {{directory}, "</dev/null", 2, "zelk-host: cannot read " + directory + ": Is a directory\n"},
      {{"-"}, "<&-", 2, "zelk-host: cannot read <stdin>: Bad file descriptor\n"},
      {{"/dev/zero"}, "</dev/null", 2, "/dev/zero:1: line longer than 1048576 bytes\n"},
      {{"-", "--max-line-bytes", "18"},
       "<" + quoted(longLine),
       2,
       "<stdin>:2: line longer than 18 bytes\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = runHostReading(c.arguments, c.input);
    const std::string what = testing::PrintToString(c.arguments) + " " + c.input;
    EXPECT_EQ(result.status, c.status) << what << "\n" << result.err;
    EXPECT_EQ(result.err, c.err) << what;
    EXPECT_EQ(countOf(result.out, " confirmed\n"), c.status == 0 ? 14 : 0) << what;
  }
}

TEST(HostCommandTest, ModuleThatCannotBeLoadedExitsOneSayingWhy) {
  const ProcessResult missing = runHost({"--module", "/nonexistent/libzelk_colorcalibration.so"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, testing::StartsWith("zelk-host: cannot load the module: "
                                               "/nonexistent/libzelk_colorcalibration.so"));
  EXPECT_THAT(missing.out, IsEmpty());

  const ProcessResult noEntry = runHost({"--module", ZELK_LIBRARY_WITHOUT_ENTRY});
  EXPECT_EQ(noEntry.status, 1);
  EXPECT_EQ(noEntry.err, std::string("zelk-host: cannot load the module: ") +
                             ZELK_LIBRARY_WITHOUT_ENTRY + " has no GetVorelModule\n");
}

TEST(HostCommandTest, UnconfirmedPhaseExitsOneNamingThePhase) {
  const ProcessResult result =
      runHost({"--module", ZELK_UNCONFIRMING_MODULE, "--timeout-ms", "200", "--clients", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "zelk-host: phase connectModule was not confirmed within 200 ms\n");
  EXPECT_THAT(result.out, HasSubstr("phase registerModule             confirmed\n"
                                    "phase connectModule              NOT CONFIRMED\n"));
  EXPECT_THAT(result.out, testing::Not(HasSubstr("recoverInternalModule")));
}

TEST(HostCommandTest, ClientsCannotSubscribeToAModuleWithoutServer) {
  const ProcessResult result = runHost({"--module", ZELK_UNCONFIRMING_MODULE});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "zelk-host: client-1 cannot subscribe after infraRegisterModule: no color calibration "
            "server is registered\n");
}

// --version loads the module only to read the version it carries.
TEST(HostCommandTest, VersionShowsTheHostsAndTheLoadedModules) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  const std::string host = "zelk-host " ZELK_PROJECT_VERSION "\n";
  const std::vector<Case> cases = {
      {{"--version", "--module", ZELK_MODULE_LIBRARY},
       0,
       host + "module " ZELK_MODULE_LIBRARY ": version " ZELK_PROJECT_VERSION "\n"},
      {{"--module", ZELK_UNCONFIRMING_MODULE, "--version"},
       0,
       host + "module " ZELK_UNCONFIRMING_MODULE ": no version\n"},
      {{"--version", "--module", "/nonexistent/libzelk_colorcalibration.so"}, 1, host},
  };
  for (const Case& test : cases) {
    const ProcessResult result = runHost(test.arguments);
    EXPECT_EQ(result.status, test.status) << testing::PrintToString(test.arguments);
    EXPECT_EQ(result.out, test.out) << testing::PrintToString(test.arguments);
    EXPECT_EQ(result.err.empty(), test.status == 0) << result.err;
  }
  const ProcessResult byDefault = runHost({"--version"});
  EXPECT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_THAT(byDefault.out,
              HasSubstr("libzelk_colorcalibration.so: version " ZELK_PROJECT_VERSION));
}

TEST(HostCommandTest, BadCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> badCommandLines = {
      {"--format", "xml"},        {"--clients", "-1"},
      {"--clients", "many"},      {"--timeout-ms", "0"},
      {"--trace-level", "-2"},    {"--unknown"},
      {"one.jsonl", "two.jsonl"}, {"--module"},
  };
  for (const auto& arguments : badCommandLines) {
    const ProcessResult result = runHost(arguments);
    EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
    EXPECT_THAT(result.err, testing::Not(IsEmpty())) << testing::PrintToString(arguments);
    EXPECT_THAT(result.out, testing::Not(HasSubstr("phase"))) << testing::PrintToString(arguments);
  }
}

TEST(HostCommandTest, HelpDocumentsEveryOption) {
  const ProcessResult result = runHost({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* option : {"SCENARIO", "--module", "--format", "--clients", "--trace-level",
                             "--timeout-ms", "--max-line-bytes", "Exit status", "printer_state"}) {
    EXPECT_THAT(result.out, HasSubstr(option));
  }
}

}  // namespace
