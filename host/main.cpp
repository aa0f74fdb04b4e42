// zelk-host: runs the color calibration module as a printer controller does,
// against a simulated engine, and shows what its clients receive.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/colour/colour_command.h"
#include "host/demo_scenario.h"
#include "host/encoding.h"
#include "host/exit_status.h"
#include "host/package_info.h"
#include "host/process_control.h"
#include "host/runner.h"
#include "host/scenario.h"
#include "host/status.h"

namespace {

constexpr char kDescription[] =
    "Loads the color calibration module, drives it through its fourteen lifecycle phases and, "
    "while it is started, plays a scenario of printer engine messages through the simulated "
    "engine. Shows the phase confirmations, the measurement results that the clients receive, "
    "the error reports filed, and the module's trace lines and fatal reports.";

// The help after the options: the scenario's steps, the teardown, the
// signals, the exit statuses, then what the colour options add.
std::string footer(const zelk::host::colour::ColourCommand& colour) {
  // The L* and a*, b* ranges are spliced in from functions, so this text holds no second copy of
  // the numbers to keep in step.
  return R"(Scenario: JSON Lines, one step per line, blank lines skipped:
  {"ils": {"invalid": false, "first": true, "last": false, "sensors": [S1, S2, S3, S4]}}
      an inline color sensor measurement; each S is {"L": [...], "a": [...], "b": [...]}
      in L*a*b* units (L* )" +
         zelk::host::lightnessRange() + ", a* and b* " + zelk::host::chromaRange() +
         R"(); "invalid": true needs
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
)" + zelk::host::stopSignalHelp() +
         R"(
Exit status: 0 when every phase was confirmed and every step ran; 1 when the module could
not be loaded, a phase or step did not finish in time or the output could not be written;
2 for a bad command line or scenario; 128 + the signal's number after a signal.
)" + colour.help();
}

// The longest wait --timeout-ms accepts: a day.
constexpr int kMaxTimeoutMs = 24 * 60 * 60 * 1000;

// What the command line sets. The values given here are the defaults, and capture_default_str()
// copies them into the help, so they must be in place before addOptions() runs.
struct Options {
  std::string scenario;
  // Stays empty unless --module is given; main() then takes defaultModulePath().
  std::string modulePath;
  std::string format = "text";
  bool quiet = false;
  int clients = 1;
  // Empty means that the option was not given, which differs from an explicit 0; it is handed to
  // the run as it is.
  std::optional<int> traceLevel;
  int timeoutMs = 5000;
  std::size_t maxLineBytes = zelk::host::kDefaultMaxLineBytes;
  zelk::host::JsonParser jsonParser = zelk::host::ReadOptions{}.parser;
};

// Used for the help text and for the run itself, so that the path shown as the default is the path
// taken.
std::string defaultModulePath(const char* argv0) {
  return zelk::host::defaultModuleFile(zelk::host::programFolder(argv0)).string();
}

// Binds the options to the fields of `options`. CLI11 keeps references to them and writes through
// these while parsing, so `options` must outlive the parse and must not be moved in between.
void addOptions(CLI::App& app, Options& options, const char* argv0) {
  app.add_option("SCENARIO", options.scenario,
                 "Scenario file, - for standard input; without one, a built-in demo: a short "
                 "print job");
  // default_str() sets the text in the help and nothing else: the field stays empty, which is how
  // main() knows that no module was named.
  app.add_option("--module", options.modulePath,
                 "The module library's file (by default the one beside this program, or in the "
                 "lib folder beside its folder once installed); a name without a folder is a "
                 "file in the current folder, never searched for on the library path")
      ->default_str(defaultModulePath(argv0));
  app.add_option("--format", options.format,
                 "text: for people (tables of L*, a*, b* per sensor); jsonl: one JSON object "
                 "per event and line")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->capture_default_str();
  app.add_flag("--quiet", options.quiet,
               "Leave out the measurements that the clients receive (the tables, or the "
               "measurement events of jsonl); phases, error reports, trace lines, fatal reports "
               "and the colour workflow's verification and verdicts stay");
  // 0 is accepted: the run then starts without initial clients, and a scenario can still subscribe
  // its own.
  app.add_option("--clients", options.clients,
                 "Clients client-1 ... client-N subscribe after infraRegisterModule (at most " +
                     std::to_string(zelk::host::kMaxClients) + ")")
      ->check(CLI::Range(0, zelk::host::kMaxClients))
      ->capture_default_str();
  // A callback rather than a bound field, so that the optional stays empty when the option is
  // absent. The range check comes before the callback, so a negative level never reaches it.
  app.add_option_function<int>(
         "--trace-level", [&options](int level) { options.traceLevel = level; },
         "The module's trace level (default: ZELK_TRACE_LEVEL, else 0); fatal reports are "
         "always shown")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  // From 1 ms to a day, which is 86,400,000 ms and so fits in an int. 0 is refused.
  app.add_option("--timeout-ms", options.timeoutMs,
                 "How long to wait for each phase's confirmation, each step's work and the "
                 "initial clients' subscriptions; after a failure, for the whole teardown")
      ->check(CLI::Range(1, kMaxTimeoutMs))
      ->capture_default_str();
  app.add_option("--max-line-bytes", options.maxLineBytes,
                 "The longest scenario line read, in bytes without the line end (at most " +
                     std::to_string(zelk::host::kLongestMaxLineBytes) +
                     "); a longer line is an error")
      ->check(CLI::Range(std::size_t{1}, zelk::host::kLongestMaxLineBytes))
      ->capture_default_str();
  // Lists just the parsers that this build has. Without simdjson its name is refused as a usage
  // error, where makeLineParser() would quietly take nlohmann-json instead.
  std::vector<std::string> parsers{"nlohmann"};
  if (zelk::host::hasJsonParser(zelk::host::JsonParser::kSimdjson)) {
    parsers.push_back("simdjson");
  }
  app.add_option_function<std::string>(
         "--json-parser",
         [&options](const std::string& name) {
           // Any name but simdjson selects nlohmann-json; the IsMember check below keeps other
           // names from getting here. A parser added to the list needs its own case.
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
  // "module.so" becomes "./module.so"; "lib/module.so" and "/opt/module.so" have a folder and stay
  // as they are.
  return file.has_parent_path() ? path : (std::filesystem::path(".") / file).string();
}

// The exit status of a run, saying on `errors` why the output failed.
int exitStatus(const zelk::host::RunOutcome& outcome,
               const zelk::host::EventWriter& events,
               int stopSignal,
               std::ostream& errors) {
  // An interruption is looked at first, so a stopped run reports its signal even when the output
  // failed as well.
  if (outcome.result == zelk::host::RunResult::kInterrupted) {
    return zelk::host::signalExitStatus(stopSignal);
  }
  // Comes before the run's own result: a run that completed still ends in failure when its events
  // could not be written.
  if (events.failed()) {
    zelk::host::sayError(errors, "cannot write the output: " + events.writeError());
    return zelk::host::kExitFailure;
  }
  return outcome.result == zelk::host::RunResult::kCompleted ? zelk::host::kExitSuccess
                                                             : zelk::host::kExitFailure;
}

// `parsed` when it is good; nothing when not, once every problem has been
// written to stderr.
std::optional<zelk::host::ParsedScenario> checked(zelk::host::ParsedScenario parsed) {
  // The bad lines come first, then the read error, as both can be present when reading fails
  // partway.
  for (const std::string& error : parsed.errors) {
    std::fprintf(stderr, "%s\n", error.c_str());
  }
  if (!parsed.readError.empty()) {
    zelk::host::sayError(std::cerr, "cannot read " + parsed.sourceName + ": " + parsed.readError);
  }
  return parsed.ok() ? std::optional(std::move(parsed)) : std::nullopt;
}

// The scenario that `path` names, read and checked line by line: "" is the
// built-in demo, "-" standard input. Nothing when it cannot be read or is
// bad; then every problem has been written to stderr.
std::optional<zelk::host::ParsedScenario> readScenario(const std::string& path,
                                                       const std::string& name,
                                                       const zelk::host::ReadOptions& options) {
  if (path.empty()) {
    return checked(zelk::host::parseScenario(zelk::host::kDemoScenario, name, options));
  }
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    zelk::host::sayError(std::cerr, "cannot read " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  // Qualified to call the reader of an open stream rather than this function of the same name. The
  // stream is closed before the result is checked, and standard input is left open because it was
  // not opened here.
  auto parsed = zelk::host::readScenario(file, name, options);
  if (file != stdin) {
    std::fclose(file);
  }
  return checked(std::move(parsed));
}

// The name handed to the reader along with the text: "" gives demo, "-" gives <stdin>, and a path
// stays as typed.
std::string scenarioName(const std::string& path) {
  return path.empty() ? "demo" : path == "-" ? "<stdin>" : path;
}

}  // namespace

// Works in stages, each of which can end the program: the command line, a colour command,
// --version, then the scenario. playScenario() gets the module path last, so a bad scenario costs
// no module load.
int main(int argc, char** argv) {
  CLI::App app(kDescription, "zelk-host");
  Options options;
  addOptions(app, options, argv[0]);
  bool showVersion = false;
  app.add_flag("--version", showVersion,
               "Show the version of zelk-host and of the module, then exit");
  const auto colour = zelk::host::colour::makeColourCommand();
  colour->addOptions(app);
  // Set after the colour command has been made, since its help ends the footer, and before the
  // parse, which is where --help takes effect.
  app.footer(footer(*colour));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help too, and exit() prints the help or the message and returns 0 just
    // for such requests. Its other codes, 100 and above, are all turned into the one usage status.
    return app.exit(error) == 0 ? zelk::host::kExitSuccess : zelk::host::kExitUsage;
  }
  const bool jsonl = options.format == "jsonl";
  // A status here means that the colour command was the whole job; nothing means that the program
  // goes on to a run.
  if (const auto status = colour->runCommand(jsonl, std::cout, std::cerr)) {
    return *status;
  }
  const std::string modulePath =
      options.modulePath.empty() ? defaultModulePath(argv[0]) : asPath(options.modulePath);
  // Needs the module's path, but comes before the scenario is read, so --version does not wait on
  // standard input.
  if (showVersion) {
    return zelk::host::printVersions(modulePath, std::cout, std::cerr);
  }

  // Filled by position: the order must follow the members of ReadOptions.
  const zelk::host::ReadOptions read{options.maxLineBytes, options.jsonParser,
                                     colour->chartLoader(options.scenario)};
  auto parsed = readScenario(options.scenario, scenarioName(options.scenario), read);
  if (parsed) {
    // The colour command may replace the scenario or return nothing. What it returns goes through
    // checked() again, since it may differ from what was checked before.
    parsed = colour->scenario(std::move(*parsed), options.scenario, std::cerr);
    parsed = parsed ? checked(std::move(*parsed)) : std::nullopt;
  }
  if (!parsed) {
    return zelk::host::kExitUsage;
  }

  // Installed once the scenario is good, so reading it, perhaps from a terminal, is not covered by
  // these handlers, and before the run, which is given the flag's address and so sees a later
  // change.
  const std::atomic<int>& stopSignal = zelk::host::installStopSignals();
  zelk::host::widenOutputPipe();
  zelk::host::RunOptions run;
  run.modulePath = modulePath;
  run.scenarioName = parsed->sourceName;
  run.clientCount = options.clients;
  run.traceLevel = options.traceLevel;
  run.timeout = std::chrono::milliseconds(options.timeoutMs);
  run.stopSignal = &stopSignal;
  run.observer = colour->observer(jsonl);
  run.showMeasurements = !options.quiet;
  zelk::host::EventWriter events(
      std::cout, jsonl ? zelk::host::makeJsonlFormat() : zelk::host::makeTextFormat());
  const auto outcome = zelk::host::playScenario(parsed->steps, run, events, std::cerr);
  // Worked out before the branch below because both ways out need it; the signal is loaded after
  // the run, when it has its value.
  const int status = exitStatus(outcome, events, stopSignal.load(), std::cerr);
  // The module is still loaded and may not be quiet, so the program leaves through exitNow() and
  // skips the colour command's finish(). The C streams are flushed first, so that their buffered
  // text does not depend on how exitNow() ends the process.
  if (!outcome.unloaded) {
    std::fflush(stdout);
    std::fflush(stderr);
    zelk::host::exitNow(status);
  }
  // The arguments without the program's name: "zelk-host --quiet a.jsonl" gives "--quiet" and
  // "a.jsonl".
  const zelk::host::colour::RunFacts facts{ZELK_VERSION, outcome.moduleVersion,
                                           std::vector<std::string>(argv + 1, argv + argc)};
  // Takes the run's status and returns the final one, so the colour command can still change how
  // the program ends.
  return colour->finish(status, jsonl, facts, std::cout, std::cerr);
}
