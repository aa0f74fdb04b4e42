// zelk-host run as a program: its exit status, standard output and standard
// error for the demo, scenario files, standard input and bad command lines.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

using zelk::testing::countOf;
using zelk::testing::linesOf;
using zelk::testing::ProcessResult;
using zelk::testing::quoted;
using zelk::testing::runHost;
using zelk::testing::runHostReading;
using zelk::testing::temporaryPath;
using zelk::testing::writeFile;

// A print job of `steps` measurements of 23 patches, one line each.
std::string printJob(int steps) {
  nlohmann::json sensor{{"L", std::vector<double>(23, 50.5)},
                        {"a", std::vector<double>(23, -3.25)},
                        {"b", std::vector<double>(23, 12.0)}};
  // dump() without an indent puts the whole step on one line, as JSON Lines needs. The line is
  // built once and repeated, so all steps are identical.
  const std::string line =
      nlohmann::json{{"ils", {{"sensors", {sensor, sensor, sensor, sensor}}}}}.dump() + "\n";
  std::string job;
  for (int step = 0; step < steps; ++step) {
    job += line;
  }
  return job;
}

// The phases that the output names, in order.
std::vector<std::string> phasesOf(const std::string& out) {
  std::vector<std::string> phases;
  for (const std::string& line : linesOf(out)) {
    if (line.rfind("phase ", 0) == 0) {
      // The name runs from after the six characters of "phase " to the next blank. "phase
      // stopModule    confirmed" yields stopModule, whether the phase was confirmed or not.
      phases.push_back(line.substr(6, line.find(' ', 6) - 6));
    }
  }
  return phases;
}

TEST(HostCommandTest, DemoRunsThePrintJobAndExitsZero) {
  const ProcessResult result = runHost({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, IsEmpty());
  // The module's lifecycle has fourteen phases. The lower-case pattern with its leading blank does
  // not match a line that ends in NOT CONFIRMED.
  EXPECT_EQ(countOf(result.out, " confirmed\n"), 14);
  EXPECT_EQ(countOf(result.out, "measurement to client-1: data ok"), 3);
  EXPECT_EQ(countOf(result.out, "measurement to client-1: data not ok"), 1);
  EXPECT_EQ(countOf(result.out, "error report to ColorCalibrationServer: type 2"), 2);
}

// The demo's output is kept in examples/demo.txt (the README shows part of
// it); both must stay what the demo prints.
TEST(HostCommandTest, DemoPrintsExactlyTheStoredOutput) {
  // Opened as binary so that the bytes are compared as they are stored, line ends included.
  std::ifstream file(std::string(ZELK_EXAMPLES_DIR) + "/demo.txt", std::ios::binary);
  // Checked first, so that a missing file is reported by its path and not as a difference from an
  // empty text.
  ASSERT_TRUE(file) << ZELK_EXAMPLES_DIR << "/demo.txt";
  std::stringstream expected;
  expected << file.rdbuf();
  const ProcessResult result = runHost({});
  EXPECT_EQ(result.status, 0) << result.err;
  // An intended change of the demo's output therefore needs the stored file to be written again.
  EXPECT_EQ(result.out, expected.str());
}

TEST(HostCommandTest, JsonlOutputIsOneObjectPerLine) {
  const ProcessResult result = runHost({"--format", "jsonl", "--trace-level", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  int phases = 0;
  int traces = 0;
  for (const std::string& line : linesOf(result.out)) {
    // parse throws on a line that is not complete JSON, which fails the test; no separate check is
    // needed.
    const auto event = nlohmann::json::parse(line);
    phases += event["event"] == "phase" ? 1 : 0;
    traces += event["event"] == "trace" ? 1 : 0;
  }
  EXPECT_EQ(phases, 14);
  // Only the presence of traces is checked, so the module may change how many it writes.
  EXPECT_GT(traces, 0);
}

TEST(HostCommandTest, ScenarioComesFromAFileOrStandardInput) {
  const std::string scenario = "{\"ils\": {\"invalid\": true, \"last\": true}}\n";
  const std::string path = temporaryPath("scenario.jsonl");
  writeFile(path, scenario);
  // The same steps, once from a file and once through "-", have to give the same result. Each of
  // the two clients receives the one measurement, hence a count of 2.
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
  // Even the good first line leaves no output: the whole scenario is checked before the first
  // phase runs.
  EXPECT_THAT(result.out, IsEmpty());
  const auto lines = linesOf(result.err);
  // Fatal, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << result.err;
  // Only the start is compared, as the rest of the message is the JSON parser's own wording.
  EXPECT_THAT(lines[0], testing::StartsWith(path + ":2: not valid JSON: "));
  EXPECT_EQ(lines[1], path +
                          ":4: unknown step \"walk\" (known steps: ils, message, "
                          "component_state, printer_state, subscribe, unsubscribe, chart)");
  // The message leads to the exact element. The empty sensors after it are wrong as well, but a
  // line is reported once, with its first error.
  EXPECT_EQ(lines[2], path + ":5: ils.sensors[0].L[0]: 700 is out of range (0 to 655.35)");
  EXPECT_EQ(lines[3],
            path + ":6: message.fields[0].bytes: must be a string of hex digits, two per byte");

  // Standard input has no path and is called <stdin> in messages. The blank first line is counted
  // here too.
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
  // Blank lines with either kind of line end, and one holding just a space; together they amount
  // to a scenario without steps.
  writeFile(blank, "\n \r\n\n");
  writeFile(longLine, "{\"subscribe\": \"a\"}\n{\"subscribe\": \"ab\"}\n");
  const std::string directory = testing::TempDir();
  struct Case {
    std::vector<std::string> arguments;
    // A shell redirection, not the text of the input: "<&-" starts the host with its standard
    // input closed.
    std::string input;
    int status;
    std::string err;
  };
  // A directory can be opened but not read, so its error comes from the read. /dev/zero has no
  // newline and no end, so only the limit on the length of a line stops the host from reading on.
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
    // An empty scenario still runs all fourteen phases, while input that cannot be read runs none.
    EXPECT_EQ(countOf(result.out, " confirmed\n"), c.status == 0 ? 14 : 0) << what;
  }
}

TEST(HostCommandTest, ModuleThatCannotBeLoadedExitsOneSayingWhy) {
  const ProcessResult missing = runHost({"--module", "/nonexistent/libzelk_colorcalibration.so"});
  EXPECT_EQ(missing.status, 1);
  // The loader's own explanation follows the path and is not compared.
  EXPECT_THAT(missing.err, testing::StartsWith("zelk-host: cannot load the module: "
                                               "/nonexistent/libzelk_colorcalibration.so"));
  EXPECT_THAT(missing.out, IsEmpty());

  // This library loads, but has no entry function; the host has to report that as an error of its
  // own instead of calling through a null pointer.
  const ProcessResult noEntry = runHost({"--module", ZELK_LIBRARY_WITHOUT_ENTRY});
  EXPECT_EQ(noEntry.status, 1);
  EXPECT_EQ(noEntry.err, std::string("zelk-host: cannot load the module: ") +
                             ZELK_LIBRARY_WITHOUT_ENTRY + " has no GetVorelModule\n");
}

TEST(HostCommandTest, UnconfirmedPhaseExitsOneNamingThePhase) {
  // No clients, since one trying to subscribe to this module would end the run earlier with a
  // different error. The short timeout limits how long the test waits for the missing
  // confirmation.
  const ProcessResult result =
      runHost({"--module", ZELK_UNCONFIRMING_MODULE, "--timeout-ms", "200", "--clients", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "zelk-host: phase connectModule was not confirmed within 200 ms\n");
  // The phase before the failing one is shown as confirmed, so the failure is tied to
  // connectModule alone.
  EXPECT_THAT(result.out, HasSubstr("phase registerModule             confirmed\n"
                                    "phase connectModule              NOT CONFIRMED\n"));
  // The next phase of the startup must not be requested after the failure.
  EXPECT_THAT(result.out, testing::Not(HasSubstr("recoverInternalModule")));
}

// The module confirms infraRegisterModule but never connectModule: the
// teardown phases of what was requested run, stopModule (whose startModule
// never came) does not, and the quiet module is unloaded normally.
TEST(HostCommandTest, FailedPhaseIsFollowedByTheTeardownOfWhatWasRequested) {
  const ProcessResult result =
      runHost({"--module", ZELK_UNCONFIRMING_MODULE, "--timeout-ms", "200", "--clients", "0"});
  EXPECT_EQ(result.status, 1);
  // Four phases of the startup, then the teardown, in exactly this order; ElementsAre also rejects
  // an extra phase such as stopModule.
  EXPECT_THAT(
      phasesOf(result.out),
      testing::ElementsAre("initModule", "infraRegisterModule", "registerModule", "connectModule",
                           "infraStopModule", "disconnectModule", "terminateModule"));
  // The teardown phases are confirmed, so connectModule remains the only one that is not.
  EXPECT_EQ(countOf(result.out, "NOT CONFIRMED"), 1) << result.out;
  EXPECT_THAT(result.err, testing::Not(HasSubstr("left loaded")));
}

// The module confirms every phase but opens a new session whenever its
// session is closed: the run completes, the module never becomes quiet, so
// its library is left loaded and the host ends at once with status 1, its
// output whole.
TEST(HostCommandTest, ModuleThatNeverBecomesQuietIsLeftLoadedAndTheHostExitsOne) {
  const ProcessResult result = runHost({"--module", ZELK_SESSION_KEEPING_MODULE, "--timeout-ms",
                                        "200", "--clients", "0", "--format", "jsonl", "-"});
  // The host has to end by exiting; a crash while the library is still loaded would show as a
  // signal here.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "zelk-host: the module did not become quiet within 200 ms of its teardown; it is "
            "left loaded\n");
  const auto lines = linesOf(result.out);
  // One event for each of the fourteen phases. As every line also has to parse, output cut short
  // by the quick exit would be noticed.
  EXPECT_EQ(lines.size(), 14u) << result.out;
  for (const std::string& line : lines) {
    EXPECT_EQ(nlohmann::json::parse(line)["confirmed"], true) << line;
  }
}

TEST(HostCommandTest, WriteErrorsOnStandardOutputAreReportedAndExitOne) {
  struct Case {
    const char* output;
    const char* reason;
  };
  // Writing to /dev/full fails as on a full disk, and ">&-" starts the host without a standard
  // output. The reasons are the system's texts for the two errors.
  for (const Case& c :
       {Case{">/dev/full", "No space left on device"}, Case{">&-", "Bad file descriptor"}}) {
    for (const char* format : {"text", "jsonl"}) {
      const ProcessResult result = runHost({"--format", format}, "", c.output);
      // Output that was lost must not end in success, even though the module's run itself went
      // well.
      EXPECT_EQ(result.status, 1) << c.output << " " << format << ": " << result.err;
      EXPECT_THAT(result.err,
                  HasSubstr(std::string("zelk-host: cannot write the output: ") + c.reason))
          << c.output << " " << format;
    }
  }
}

#if defined(__linux__)
// The largest pipe that this process may ask for, in bytes.
int pipeMaxSize() {
  std::ifstream limit("/proc/sys/fs/pipe-max-size");
  // Stays 0 if the limit cannot be read, and the test below then expects the wide pipe only when
  // run as root.
  int bytes = 0;
  limit >> bytes;
  return bytes;
}

// Into a pipe the output is what it is into a file, and the host asks for a
// pipe of 1 MB, which it gets where the system's limit allows it.
TEST(HostCommandTest, OutputIntoAPipeIsTheSameAndThePipeIsWidened) {
  // The reference: the same command through runHost, against which the bytes from the pipe are
  // compared.
  const ProcessResult file = runHost({"--format", "jsonl"});
  // popen hands the line to a shell, so the program's path is quoted.
  FILE* pipe = popen((quoted(ZELK_HOST_PROGRAM) + " --format jsonl </dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string piped;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    piped.append(buffer, read);
  }
  // Asked before pclose, which closes this end. The size belongs to the pipe, so it can still be
  // read after the host has closed its own end.
  const int pipeBytes = fcntl(fileno(pipe), F_GETPIPE_SZ);
  // pclose returns the wait status, which is 0 only for a normal exit with status 0.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(piped, file.out);
  // An ordinary user cannot widen a pipe beyond the system's limit, but root can; elsewhere the
  // smaller pipe is no failure.
  if (pipeMaxSize() >= (1 << 20) || geteuid() == 0) {
    EXPECT_GE(pipeBytes, 1 << 20);
  }
}
#endif

// A name is outside text: in the text output its control characters are
// escapes, so that it cannot end its line and forge the next one.
TEST(HostCommandTest, ClientNamesCannotForgeLinesOfTheTextOutput) {
  // The newline would end the real line, the text after it looks like a confirmed phase, and the
  // escape sequence at the end would clear a terminal.
  const std::string forger = "x\nphase terminateModule           confirmed\x1b[2J";
  const std::string scenario =
      nlohmann::json{{"subscribe", forger}}.dump() + "\n{\"ils\": {\"invalid\": true}}\n";
  // No default clients, so the client with the forged name is the only one to receive the
  // measurement.
  const ProcessResult result = runHost({"-", "--clients", "0"}, scenario);
  EXPECT_EQ(result.status, 0) << result.err;
  // The one match is the real phase; a forged line would make it two.
  EXPECT_EQ(countOf(result.out, "\nphase terminateModule"), 1) << result.out;
  EXPECT_EQ(countOf(result.out, "\x1b"), 0);
  // The name is still shown in full, with a backslash and letters in place of each control
  // character.
  EXPECT_THAT(result.out, HasSubstr("measurement to x\\nphase terminateModule           "
                                    "confirmed\\x1b[2J: data not ok, no sensor data\n"));
}

// The loader searches its library path (which holds the module's folder,
// through the host's run path) for a bare name: the host opens the file of
// that name in the current folder instead.
TEST(HostCommandTest, ModuleNamedWithoutFolderIsTheFileInTheCurrentFolder) {
  const std::filesystem::path module(ZELK_MODULE_LIBRARY);
  const std::string name = module.filename().string();
  const std::filesystem::path elsewhere = temporaryPath("folder");
  // A folder left by an earlier run might hold a file of this name; the test needs it to be
  // absent.
  std::filesystem::remove_all(elsewhere);
  std::filesystem::create_directories(elsewhere);
  // The last argument is the folder in which the host starts, here an empty one.
  const ProcessResult absent = runHost({"--module", name}, "", "", elsewhere.string());
  EXPECT_EQ(absent.status, 1) << absent.out;
  // The "./" in the message shows that the host passed on a path. The loader takes a name with a
  // slash as a path and does not search for it.
  EXPECT_THAT(absent.err, HasSubstr("cannot load the module: ./" + name));

  // The same bare name is found when the host starts in the module's own folder.
  const ProcessResult present = runHost({"--module", name}, "", "", module.parent_path().string());
  EXPECT_EQ(present.status, 0) << present.err;
  EXPECT_EQ(countOf(present.out, " confirmed\n"), 14);
}

TEST(HostCommandTest, ClientsAreCappedAtTheDocumentedLimit) {
  // One more than the limit and the largest int: both are refused as usage errors and not silently
  // lowered to 100000.
  EXPECT_EQ(runHost({"--clients", "100001"}).status, 2);
  EXPECT_EQ(runHost({"--clients", "2147483647"}).status, 2);
  EXPECT_THAT(runHost({"--help"}).out, HasSubstr("at most 100000"));
}

// Starts zelk-host with `arguments`, its standard output and error in files;
// the process's id.
pid_t startHost(const std::vector<std::string>& arguments,
                const std::string& out,
                const std::string& err) {
  // The host is started without waiting for it, since the caller has to signal it while it runs.
  // The caller must collect the process with waitpid.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv holds pointers into these strings. The list has to be complete before the pointers are
  // taken, as growing it could move the strings, and it has to live until posix_spawn returns.
  std::vector<std::string> words{ZELK_HOST_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // The argument list is ended by a null pointer, which posix_spawn requires.
  argv.push_back(nullptr);
  // The host gets the two signals as a shell's command does: neither blocked
  // nor ignored, whatever this process does with them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  // The set is used twice: empty, as the mask that blocks no signal, and then with the two
  // signals, as those to be reset to their default action. Each call copies the set, so changing
  // it in between is fine.
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // Without these flags posix_spawn would ignore both the mask and the defaults set above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, ZELK_HOST_PROGRAM, &actions, &attributes, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Sends `signal` to a host playing `job` once it writes measurements; the
// host stops playing, runs the teardown phases, writes everything and exits
// with `exitStatus`. A failed wait ends this case only.
void expectSignalStopsPlayingAndTearsTheModuleDown(const std::string& job,
                                                   int signal,
                                                   int exitStatus) {
  const std::string out = temporaryPath("signal-out");
  const std::string err = temporaryPath("signal-err");
  // With 64 clients each step writes 64 lines, so the output soon passes the size awaited below
  // while most of the job is still to be played.
  const pid_t pid = startHost({job, "--clients", "64"}, out, err);
  // Ends the wait if the host writes too little; the checks that follow then report what is wrong
  // instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Measurements are being written once the output is longer than the
  // phases before them.
  while (std::filesystem::file_size(out) < 64 * 1024 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kill(pid, signal), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The host has to catch the signal and exit by itself. Dying from it would skip the teardown and
  // is reported with the number of the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), exitStatus);
  const std::string output = zelk::testing::readFile(out);
  // The whole job would write 3000 x 64 = 192000 measurements, so fewer show that playing stopped
  // early. The 3000 has to match the job that the caller writes.
  EXPECT_LT(countOf(output, "measurement to"), 3000 * 64) << "the whole job played";
  const auto phases = phasesOf(output);
  // All fourteen phases in order: the signal cuts the steps short, not the lifecycle around them.
  EXPECT_THAT(phases,
              testing::ElementsAreArray(
                  {"initModule", "infraRegisterModule", "registerModule", "connectModule",
                   "recoverInternalModule", "recoverSynchronizeModule", "recoverCleanupModule",
                   "startupExternalModule", "prepareModule", "startModule", "stopModule",
                   "infraStopModule", "disconnectModule", "terminateModule"}));
  EXPECT_EQ(countOf(output, "NOT CONFIRMED"), 0);
  EXPECT_EQ(output.back(), '\n') << "the output ends with a whole line";
  EXPECT_THAT(zelk::testing::readFile(err),
              HasSubstr("stopped by signal " + std::to_string(signal)));
}

// The first SIGINT or SIGTERM while steps play: the exit status is 128 +
// the signal.
TEST(HostCommandTest, FirstSignalStopsPlayingAndTearsTheModuleDown) {
  const std::string job = temporaryPath("job.jsonl");
  // Long enough that the signal arrives while steps are still being played; a short job could be
  // over before it.
  writeFile(job, printJob(3000));
  struct Case {
    const char* name;
    int signal;
    int status;
  };
  // SIGINT is 2 and SIGTERM 15, giving 128 + 2 = 130 and 128 + 15 = 143, the statuses a shell
  // reports for these signals.
  for (const Case& c : {Case{"SIGINT", SIGINT, 130}, Case{"SIGTERM", SIGTERM, 143}}) {
    // Adds the signal's name to failures inside the helper, which both cases share.
    SCOPED_TRACE(c.name);
    expectSignalStopsPlayingAndTearsTheModuleDown(job, c.signal, c.status);
  }
}

TEST(HostCommandTest, ClientsCannotSubscribeToAModuleWithoutServer) {
  // The default clients are left on here; the other tests with this module pass --clients 0 to
  // avoid exactly this error.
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
  // The option works before and after --module. A module without a version is no error, but one
  // that cannot be loaded gives status 1, with the host's own version already printed.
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
    // Standard error is empty exactly when the status is 0: a success is silent there and a
    // failure explains itself.
    EXPECT_EQ(result.err.empty(), test.status == 0) << result.err;
  }
  // Without --module the version comes from the default module, whose folder depends on the build,
  // so only the file name is compared.
  const ProcessResult byDefault = runHost({"--version"});
  EXPECT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_THAT(byDefault.out,
              HasSubstr("libzelk_colorcalibration.so: version " ZELK_PROJECT_VERSION));
}

TEST(HostCommandTest, BadCommandLinesAreUsageErrors) {
  // Several values lie just outside a range, such as 0 or 86400001 ms. The last two numbers exceed
  // a signed 32-bit and a 64-bit integer, so a parser that wraps around instead of detecting the
  // overflow would be caught.
  const std::vector<std::vector<std::string>> badCommandLines = {
      {"--format", "xml"},
      {"--clients", "-1"},
      {"--clients", "many"},
      {"--timeout-ms", "0"},
      {"--timeout-ms", "86400001"},
      {"--trace-level", "-2"},
      {"--unknown"},
      {"one.jsonl", "two.jsonl"},
      {"--module"},
      {"--max-line-bytes", "0"},
      {"--max-line-bytes", "67108865"},
      {"--max-line-bytes", "4000000000"},
      {"--max-line-bytes", "99999999999999999999999"},
  };
  for (const auto& arguments : badCommandLines) {
    const ProcessResult result = runHost(arguments);
    EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
    EXPECT_THAT(result.err, testing::Not(IsEmpty())) << testing::PrintToString(arguments);
    // What is wrong, and where to read more: two short lines.
    EXPECT_LT(result.err.size(), 160u) << result.err;
    // The command line is rejected before any phase of the module runs.
    EXPECT_THAT(result.out, testing::Not(HasSubstr("phase"))) << testing::PrintToString(arguments);
  }
}

TEST(HostCommandTest, HelpDocumentsEveryOption) {
  const ProcessResult result = runHost({"--help"});
  EXPECT_EQ(result.status, 0);
  // Beside options, the list holds the scenario operand, the section on exit statuses and the name
  // of a step, so the help has to cover those as well.
  for (const char* option : {"SCENARIO", "--module", "--format", "--clients", "--trace-level",
                             "--timeout-ms", "--max-line-bytes", "Exit status", "printer_state"}) {
    EXPECT_THAT(result.out, HasSubstr(option));
  }
}

}  // namespace
