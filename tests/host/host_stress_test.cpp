// zelk-host whose waits run out, over and over: every run ends with an exit
// status, never with a signal. A failed wait is followed by the teardown
// phases; the module is unloaded only once it is quiet, and otherwise left
// loaded as the host exits.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/host_process.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  int runs;
  std::set<int> statuses;
};

TEST(HostStressTest, RunsOutOfTimeEndWithAnExitStatusNeverASignal) {
  const std::vector<Case> cases = {
      // Waits that may or may not run out, at any point of a run: on a fast
      // machine every one may finish in time.
      {"demo, 1 ms", {"--timeout-ms", "1"}, 200, {0, 1}},
      {"100000 clients, 100 ms", {"--clients", "100000", "--timeout-ms", "100"}, 20, {0, 1}},
      // Waits that always run out: connectModule is never confirmed.
      {"unconfirming module, 1 ms",
       {"--module", ZELK_UNCONFIRMING_MODULE, "--clients", "0", "--timeout-ms", "1"},
       50,
       {1}},
      // A module that never becomes quiet, left loaded as the host exits.
      {"module never quiet, 1 ms",
       {"--module", ZELK_SESSION_KEEPING_MODULE, "--clients", "0", "--timeout-ms", "1"},
       50,
       {1}},
  };
  for (const Case& c : cases) {
    std::map<int, int> statuses;
    std::map<int, int> signals;
    for (int run = 0; run < c.runs; ++run) {
      const auto result = zelk::testing::runHost(c.arguments, "", ">/dev/null");
      ++(result.signal != 0 ? signals[result.signal] : statuses[result.status]);
      if (result.status == 1) {
        EXPECT_THAT(result.err, testing::HasSubstr("zelk-host: ")) << c.name;
      }
    }
    EXPECT_THAT(signals, testing::IsEmpty()) << c.name << ": signals and how often";
    for (const auto& [status, count] : statuses) {
      EXPECT_EQ(c.statuses.count(status), 1u)
          << c.name << ": status " << status << ", " << count << " times";
    }
  }
}

}  // namespace
