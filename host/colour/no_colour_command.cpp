// The colour command of a build without Little CMS: no options, and chart
// steps refused.
#include "host/colour/colour_command.h"

namespace zelk::host::colour {
namespace {

constexpr char kHelp[] =
    "\nThis build has no colour options (--chart, --sensor-offset, --record, --verify, "
    "--max-delta-e,\n--max-delta-e-peak, --report, --history, the history command) and "
    "refuses chart steps: it was\nbuilt without Little CMS.";

// Says in the help that the colour options are absent, and changes nothing
// else. Used on the program's main thread.
class NoColourCommand final : public ColourCommand {
 public:
  void addOptions(CLI::App&) override {}
  std::string help() const override { return kHelp; }
  ChartLoader chartLoader(const std::string&) const override { return {}; }
  std::optional<int> runCommand(bool, std::ostream&, std::ostream&) override {
    return std::nullopt;
  }
  std::optional<ParsedScenario> scenario(ParsedScenario parsed,
                                         const std::string&,
                                         std::ostream&) override {
    return parsed;
  }
  RunObserver* observer(bool) override { return nullptr; }
  int finish(int runStatus, bool, const RunFacts&, std::ostream&, std::ostream&) override {
    return runStatus;
  }
};

}  // namespace

std::unique_ptr<ColourCommand> makeColourCommand() {
  return std::make_unique<NoColourCommand>();
}

}  // namespace zelk::host::colour
