// Running zelk-host as a child process in tests, through the POSIX process
// interface: its exit status (or the signal that ended it), standard output
// and standard error.
#ifndef ZELK_TESTS_HOST_HOST_PROCESS_H_
#define ZELK_TESTS_HOST_HOST_PROCESS_H_

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace zelk::testing {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when a signal ended the process
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

inline std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

inline std::string temporaryPath(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string testName = test->name();
  for (char& c : testName) {
    c = c == '/' ? '_' : c;
  }
  return (processScratchFolder() / (testName + "_" + name)).string();
}

inline std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Runs zelk-host with `arguments` and its standard input redirected by
// `inputRedirection` (a shell redirection such as "<FILE" or "<&-"), in
// `folder` (default: this process's); its standard output goes to `output`
// (a shell redirection) or, by default, to a file that the result holds.
inline ProcessResult runHostReading(const std::vector<std::string>& arguments,
                                    const std::string& inputRedirection,
                                    const std::string& output = "",
                                    const std::string& folder = "") {
  const std::string out = temporaryPath("out");
  const std::string err = temporaryPath("err");
  writeFile(out, "");
  std::string command = quoted(ZELK_HOST_PROGRAM);
  for (const std::string& argument : arguments) {
    command += " " + quoted(argument);
  }
  command += " " + inputRedirection + (output.empty() ? " >" + quoted(out) : " " + output) + " 2>" +
             quoted(err);
  // exec: the status is the host's own, not a shell's report of it.
  const std::string change = folder.empty() ? "" : "cd " + quoted(folder) + " && ";
  const int status = std::system((change + "exec " + command).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          readFile(out), readFile(err)};
}

// The same with `input` on its standard input.
inline ProcessResult runHost(const std::vector<std::string>& arguments,
                             const std::string& input = "",
                             const std::string& output = "",
                             const std::string& folder = "") {
  const std::string in = temporaryPath("in");
  writeFile(in, input);
  return runHostReading(arguments, "<" + quoted(in), output, folder);
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

inline int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace zelk::testing

#endif  // ZELK_TESTS_HOST_HOST_PROCESS_H_
