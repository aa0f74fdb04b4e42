// zelk-host's colour options, as the program sees them: what they add to the
// command line and its help, the scenario they play, how they watch the run
// and what they do once it is over. The one seam between the host and its
// colour workflow.
#ifndef ZELK_HOST_COLOUR_COLOUR_COMMAND_H_
#define ZELK_HOST_COLOUR_COLOUR_COMMAND_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/run_observer.h"
#include "host/scenario.h"

namespace zelk::host::colour {

// What the program knows of a run beyond its exit status, for the options
// that keep a record of it; a value.
struct RunFacts {
  std::string hostVersion;
  std::string moduleVersion;           // empty when the module's file carries none
  std::vector<std::string> arguments;  // the command line as given, without the program
};

// The colour options of one run of the program. Where the host is built
// with Little CMS, the colour workflow: playing a chart without a scenario,
// recording what the clients received, verifying it, writing the swatch
// report and keeping the run history; without it, an implementation that
// has no options, refuses chart steps and says so in the help. Made by makeColourCommand and used
// on the program's main thread; the observer that it hands out is called as RunObserver says. Owned
// by main.
class ColourCommand {
 public:
  virtual ~ColourCommand() = default;

  // Registers the options on `app`, to be filled as it parses.
  virtual void addOptions(CLI::App& app) = 0;

  // What the options add to the help, after the host's own text.
  virtual std::string help() const = 0;

  // The chart loader for a scenario read from `scenarioFile` ("" for the
  // built-in demo, "-" for standard input), whose relative chart files are
  // relative to its folder; empty where chart steps are refused.
  virtual ChartLoader chartLoader(const std::string& scenarioFile) const = 0;

  // When the command line chose one of the colour workflow's commands
  // (`zelk-host history FILE`) instead of a run: runs it, writing to `out`
  // (as JSON Lines when `jsonl`) and `errors`, and returns its exit status.
  // Nothing otherwise.
  virtual std::optional<int> runCommand(bool jsonl, std::ostream& out, std::ostream& errors) = 0;

  // The scenario to play, once `parsed` has been read from `scenarioFile`
  // without a problem: `parsed` itself, or the one that the options make
  // instead (which may hold problems). Nothing, once said on `errors`, when
  // the options and the scenario argument conflict or an option's file
  // cannot serve (a --history file that is no run history).
  virtual std::optional<ParsedScenario> scenario(ParsedScenario parsed,
                                                 const std::string& scenarioFile,
                                                 std::ostream& errors) = 0;

  // What watches the run for the options, whose output is JSON Lines when
  // `jsonl`; null when none of them needs it. Called once, before the run.
  virtual RunObserver* observer(bool jsonl) = 0;

  // After a run whose exit status was `runStatus`, in which the module was
  // unloaded: does what the options ask for once the run is over, writing
  // to `out` (as JSON Lines when `jsonl`) and `errors`. Returns the exit
  // status: `runStatus` when it is not 0, else what the options make of the
  // run.
  virtual int finish(int runStatus,
                     bool jsonl,
                     const RunFacts& run,
                     std::ostream& out,
                     std::ostream& errors) = 0;
};

// The colour options of this build.
std::unique_ptr<ColourCommand> makeColourCommand();

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_COLOUR_COMMAND_H_
