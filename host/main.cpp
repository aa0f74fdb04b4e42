// zelk-host: runs the color calibration module as a printer controller does,
// against a simulated engine, and shows what its clients receive.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if ZELK_HOST_COLOUR
#include "colour_command.h"
#endif
#include "demo_scenario.h"
#include "package_info.h"
#include "runner.h"
#include "scenario.h"

namespace {

// Exit status for a bad command line or a bad scenario; the runner's
// results give 0 and 1.
constexpr int kUsageError = 2;

constexpr char kDescription[] =
    "Loads the color calibration module, drives it through its fourteen lifecycle phases and, "
    "while it is started, plays a scenario of printer engine messages through the simulated "
    "engine. Shows the phase confirmations, the measurement results that the clients receive, "
    "the error reports filed, and the module's trace lines and fatal reports.";

constexpr char kFooter[] = R"(Scenario: JSON Lines, one step per line, blank lines skipped:
  {"ils": {"invalid": false, "first": true, "last": false, "sensors": [S1, S2, S3, S4]}}
      an inline color sensor measurement; each S is {"L": [...], "a": [...], "b": [...]}
      in L*a*b* units (L* 0 to 655.35, a* and b* -127 to 528.35); "invalid": true needs
      no sensors
  {"message": {"id": 20533, "fields": [false, 7, null, {"bytes": "2710", "length": 3}]}}
      a raw engine message: true/false, an integer, null (empty) or a byte array in hex,
      optionally with the length that the message reports for it
  {"component_state": {"component": 601, "state": [1, 2], "reasons": [19071009]}}
      a component-state notification; more than 20 reasons are announced by their count
  {"printer_state": {"state": [1, 2], "reasons": [...]}}, {"printer_state": {"fail": true}}
      what the engine answers to printer-state requests from then on (they fail until set)
  {"subscribe": "NAME"}, {"unsubscribe": "NAME"}
      the client of that name subscribes to, or unsubscribes from, the measurement server
The whole scenario is checked before the module is loaded; each bad line is reported as
FILE:LINE: what is wrong, and after 100 bad lines, or a line longer than --max-line-bytes,
the rest is not read. An empty scenario (no steps, only blank lines, or empty standard
input) runs the lifecycle with no steps. Subscription changes and printer states wait
until everything earlier has been handled, so the output is the same on every run.

When a phase or step does not finish in time, the teardown phases that apply (stopModule,
infraStopModule, disconnectModule, terminateModule) still run, within one more timeout; the
module is unloaded only once it is quiet, and otherwise left loaded as the host exits.
)"
#if defined(_WIN32)
                           R"(Signals: Ctrl-C ends the host at once (no teardown) on this system.
)"
#else
                           R"(Signals: the first SIGINT or SIGTERM stops playing steps and tears the module down as
above; the output is flushed and the exit status is 130 or 143. A second one ends the
host at once.
)"
#endif
                           R"(
Exit status: 0 when every phase was confirmed and every step ran; 1 when the module could
not be loaded, a phase or step did not finish in time or the output could not be written;
2 for a bad command line or scenario; 128 + the signal's number after a signal.)";

#if ZELK_HOST_COLOUR
const char* const kColourFooter = zelk::host::colour::kColourHelp;
#else
constexpr char kColourFooter[] =
    "\nThis build has no colour options (--chart, --sensor-offset, --record, --verify, "
    "--max-delta-e,\n--max-delta-e-peak, --report) and refuses chart steps: it was built "
    "without Little CMS.";
#endif

struct Options {
  std::string scenario;
  std::string modulePath;
  std::string format = "text";
  int clients = 1;
  std::optional<int> traceLevel;
  int timeoutMs = 5000;
  std::size_t maxLineBytes = zelk::host::kDefaultMaxLineBytes;
  zelk::host::JsonParser jsonParser = zelk::host::ReadOptions{}.parser;
};

// The folder of this program's file, where the module is installed beside it.
std::filesystem::path programFolder(const char* argv0) {
#if defined(__linux__)
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    return self.parent_path();
  }
#endif
  return std::filesystem::path(argv0).parent_path();
}

std::string defaultModulePath(const char* argv0) {
  return zelk::host::defaultModuleFile(programFolder(argv0)).string();
}

void addOptions(CLI::App& app, Options& options, const char* argv0) {
  app.add_option("SCENARIO", options.scenario,
                 "Scenario file, - for standard input; without one, a built-in demo: a short "
                 "print job");
  app.add_option("--module", options.modulePath,
                 "The module library's file; a name without a folder is a file in the current "
                 "folder, never searched for on the library path")
      ->default_str(defaultModulePath(argv0));
  app.add_option("--format", options.format,
                 "text: for people (tables of L*, a*, b* per sensor); jsonl: one JSON object "
                 "per event and line")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->capture_default_str();
  app.add_option("--clients", options.clients,
                 "Clients client-1 ... client-N subscribe after infraRegisterModule (at most " +
                     std::to_string(zelk::host::kMaxClients) + ")")
      ->check(CLI::Range(0, zelk::host::kMaxClients))
      ->capture_default_str();
  app.add_option_function<int>(
         "--trace-level", [&options](int level) { options.traceLevel = level; },
         "The module's trace level (default: ZELK_TRACE_LEVEL, else 0); fatal reports are "
         "always shown")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--timeout-ms", options.timeoutMs,
                 "How long to wait for each phase's confirmation, each step's work and the "
                 "initial clients' subscriptions; after a failure, for the whole teardown")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--max-line-bytes", options.maxLineBytes,
                 "The longest scenario line read, in bytes without the line end; a longer "
                 "line is an error")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  std::vector<std::string> parsers{"nlohmann"};
  if (zelk::host::hasJsonParser(zelk::host::JsonParser::kSimdjson)) {
    parsers.push_back("simdjson");
  }
  app.add_option_function<std::string>(
         "--json-parser",
         [&options](const std::string& name) {
           options.jsonParser = name == "simdjson" ? zelk::host::JsonParser::kSimdjson
                                                   : zelk::host::JsonParser::kNlohmann;
         },
         "The JSON library that reads the scenario's lines, for comparing them; the messages "
         "are the same with either")
      ->check(CLI::IsMember(parsers))
      ->default_str(parsers.back());
}

// A module named without a folder is the file of that name here: the
// loader would otherwise search its library path for it.
std::string asPath(const std::string& path) {
  const std::filesystem::path file(path);
  return file.has_parent_path() ? path : (std::filesystem::path(".") / file).string();
}

// The first SIGINT or SIGTERM, for the run to stop at; 0 until one comes.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Ends the process now with `status`, running no static destructor and no
// library's exit code: for a module that may still run.
[[noreturn]] void exitNow(int status) {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  std::_Exit(status);
}

#if !defined(_WIN32)
extern "C" void onStopSignal(int signal) {
  int expected = 0;
  if (!gStopSignal.compare_exchange_strong(expected, signal)) {
    _exit(128 + signal);
  }
}

// A closed pipe is a write error like any other, reported by the writer.
void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}
#else
void installSignalHandlers() {}
#endif

#if defined(__linux__)
// The writer sends the output in chunks of a few hundred kilobytes. Into a
// pipe of the usual 64 KB each chunk goes in many turns, the writer and the
// reader waking each other for every one; a pipe of 1 MB takes a chunk whole.
// Where the system allows no pipe that large, the pipe stays as it is.
void widenOutputPipe() {
  constexpr int kPipeBytes = 1024 * 1024;
  struct stat output {};
  if (fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode)) {
    static_cast<void>(fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes));
  }
}
#else
void widenOutputPipe() {}
#endif

// The exit status of a run, saying on `errors` why the output failed.
int exitStatus(const zelk::host::RunOutcome& outcome, const zelk::host::EventWriter& events) {
  if (outcome.result == zelk::host::RunResult::kInterrupted) {
    return 128 + gStopSignal.load();
  }
  if (events.failed()) {
    std::fprintf(stderr, "zelk-host: cannot write the output: %s\n", events.writeError().c_str());
    return EXIT_FAILURE;
  }
  return outcome.result == zelk::host::RunResult::kCompleted ? EXIT_SUCCESS : EXIT_FAILURE;
}

// `parsed` when it is good; nothing when not, once every problem has been
// written to stderr.
std::optional<zelk::host::ParsedScenario> checked(zelk::host::ParsedScenario parsed,
                                                  const std::string& name) {
  for (const std::string& error : parsed.errors) {
    std::fprintf(stderr, "%s\n", error.c_str());
  }
  if (!parsed.readError.empty()) {
    std::fprintf(stderr, "zelk-host: cannot read %s: %s\n", name.c_str(), parsed.readError.c_str());
  }
  return parsed.ok() ? std::optional(std::move(parsed)) : std::nullopt;
}

// The scenario that `path` names, read and checked line by line: "" is the
// built-in demo, "-" standard input. Nothing when it cannot be read or is
// bad; then every problem has been written to stderr.
std::optional<zelk::host::ParsedScenario> readScenario(const std::string& path,
                                                       const std::string& name,
                                                       const zelk::host::ReadOptions& options) {
  zelk::host::ParsedScenario parsed;
  if (path.empty()) {
    parsed = zelk::host::parseScenario(zelk::host::kDemoScenario, name, options);
  } else {
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "zelk-host: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
      return std::nullopt;
    }
    parsed = zelk::host::readScenario(file, name, options);
    if (file != stdin) {
      std::fclose(file);
    }
  }
  return checked(std::move(parsed), name);
}

#if ZELK_HOST_COLOUR
// The scenario that the colour options make of `parsed`: the chart of
// --chart, or `parsed` with its charts loaded. Nothing when that fails; then
// every problem has been written to stderr.
std::optional<zelk::host::ParsedScenario> withColour(
    const zelk::host::colour::ColourOptions& colour,
    zelk::host::ParsedScenario parsed,
    const std::string& path,
    const std::string& name) {
  auto played =
      zelk::host::colour::colourScenario(colour, std::move(parsed), path, name, std::cerr);
  return played ? checked(std::move(*played), name) : std::nullopt;
}
#endif

std::string scenarioName(const std::string& path) {
  return path.empty() ? "demo" : path == "-" ? "<stdin>" : path;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "zelk-host");
  app.footer(std::string(kFooter) + "\n" + kColourFooter);
  Options options;
  addOptions(app, options, argv[0]);
  bool showVersion = false;
  app.add_flag("--version", showVersion,
               "Show the version of zelk-host and of the module, then exit");
#if ZELK_HOST_COLOUR
  zelk::host::colour::ColourOptions colour;
  zelk::host::colour::addColourOptions(app, colour);
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_SUCCESS : kUsageError;
  }
  const std::string modulePath =
      options.modulePath.empty() ? defaultModulePath(argv[0]) : asPath(options.modulePath);
  if (showVersion) {
    return zelk::host::printVersions(modulePath, std::cout, std::cerr);
  }

  const std::string name = scenarioName(options.scenario);
  auto parsed = readScenario(options.scenario, name, {options.maxLineBytes, options.jsonParser});
#if ZELK_HOST_COLOUR
  if (parsed) {
    parsed = withColour(colour, std::move(*parsed), options.scenario, name);
  }
#endif
  if (!parsed) {
    return kUsageError;
  }

  installSignalHandlers();
  widenOutputPipe();
  zelk::host::RunOptions run;
  run.modulePath = modulePath;
  run.scenarioName = name;
#if ZELK_HOST_COLOUR
  if (!colour.chart.empty()) {
    run.scenarioName = "--chart";
  }
#endif
  run.clientCount = options.clients;
  run.traceLevel = options.traceLevel;
  run.timeout = std::chrono::milliseconds(options.timeoutMs);
  run.stopSignal = &gStopSignal;
  zelk::host::EventWriter events(std::cout, options.format == "jsonl"
                                                ? zelk::host::makeJsonlFormat()
                                                : zelk::host::makeTextFormat());
#if ZELK_HOST_COLOUR
  zelk::host::colour::Recorder recorder;
  run.observer = colour.recording() ? &recorder : nullptr;
#endif
  const auto outcome = zelk::host::playScenario(parsed->steps, run, events, std::cerr);
  int status = exitStatus(outcome, events);
  if (!outcome.unloaded) {
    std::fflush(stdout);
    std::fflush(stderr);
    exitNow(status);
  }
#if ZELK_HOST_COLOUR
  status = zelk::host::colour::finishRun(recorder, colour, options.format == "jsonl", status,
                                         std::cout, std::cerr);
#endif
  return status;
}
