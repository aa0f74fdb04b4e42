// The run history of a build without SQLite: no options, no command.
#include "host/colour/history/run_history.h"

namespace zelk::host::colour::history {
namespace {

constexpr char kHelp[] =
    "\n\nThis build keeps no run history (no --history, no history command): it was built "
    "without SQLite.";

// Says in the help that the history is absent. Used on the program's main
// thread.
class NoRunHistory final : public RunHistory {
 public:
  void addOptions(CLI::App&) override {}
  std::string help() const override { return kHelp; }
  bool wanted() const override { return false; }
  Status check() const override { return {}; }
  Result<std::vector<SensorTrend>> earlierRuns() const override {
    return std::vector<SensorTrend>();
  }
  Status add(const SensorResult&) override { return {}; }
  Status append(const RunSummary&) override { return {}; }
  std::optional<int> runCommand(bool, std::ostream&, std::ostream&) override {
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<RunHistory> makeRunHistory() {
  return std::make_unique<NoRunHistory>();
}

}  // namespace zelk::host::colour::history
