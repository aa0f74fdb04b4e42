// zelk-host run as a program by the colour workflow's tests: in a folder of
// the test's, its exit status, output and errors, and the events of its
// JSON Lines output. The test's build defines ZELK_HOST_PROGRAM.
#ifndef ZELK_TESTS_HOST_COLOUR_COLOUR_HOST_PROCESS_H_
#define ZELK_TESTS_HOST_COLOUR_COLOUR_HOST_PROCESS_H_

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelk::host::colour::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Runs zelk-host in `folder` with `arguments` (already quoted as needed),
// after the shell text `before` ("ulimit -f 8; ", "cat c.cie | ").
inline Outcome host(const std::filesystem::path& folder,
                    const std::string& arguments,
                    const std::string& before = "") {
  const std::string command = "cd '" + folder.string() + "' && " + before +
                              "'" ZELK_HOST_PROGRAM "' " + arguments + " >out.txt 2>err.txt";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(folder / "out.txt"),
          slurp(folder / "err.txt")};
}

// Expects zelk-host, run in `folder` with `arguments` and `--record rec`, to
// refuse them before anything runs: exit status 2, `expected` among its
// errors, no output and no record folder.
inline void expectRefusedBeforeAnythingRuns(const std::filesystem::path& folder,
                                            const std::string& arguments,
                                            const std::string& expected) {
  const Outcome outcome = host(folder, arguments + " --record rec");
  EXPECT_EQ(outcome.status, 2) << arguments;
  EXPECT_THAT(outcome.err, ::testing::HasSubstr(expected)) << arguments;
  EXPECT_THAT(outcome.out, ::testing::IsEmpty()) << arguments;
  EXPECT_FALSE(std::filesystem::exists(folder / "rec")) << arguments;
}

// The events of the JSON Lines `jsonl` whose "event" is `kind`, in order.
inline std::vector<nlohmann::json> events(const std::string& jsonl, const std::string& kind) {
  std::vector<nlohmann::json> found;
  std::istringstream lines(jsonl);
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    if (event["event"] == kind) {
      found.push_back(std::move(event));
    }
  }
  return found;
}

}  // namespace zelk::host::colour::testing

#endif  // ZELK_TESTS_HOST_COLOUR_COLOUR_HOST_PROCESS_H_
