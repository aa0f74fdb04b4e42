#include "host/process_control.h"

#include <csignal>
#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/exit_status.h"

namespace zelk::host {
namespace {

// The first SIGINT or SIGTERM; 0 until one comes.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

#if !defined(_WIN32)
extern "C" void onStopSignal(int signal) {
  int expected = 0;
  if (!gStopSignal.compare_exchange_strong(expected, signal)) {
    _exit(signalExitStatus(signal));
  }
}
#endif

}  // namespace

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

const std::atomic<int>& installStopSignals() {
#if !defined(_WIN32)
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return gStopSignal;
}

const char* stopSignalHelp() {
#if defined(_WIN32)
  return "Signals: Ctrl-C ends the host at once (no teardown) on this system.\n";
#else
  return "Signals: the first SIGINT or SIGTERM stops playing steps and tears the module down "
         "as\nabove; the output is flushed and the exit status is 130 or 143. A second one "
         "ends the\nhost at once.\n";
#endif
}

// The writer sends the output in chunks of a few hundred kilobytes. Into a
// pipe of the usual 64 KB each chunk goes in many turns, the writer and the
// reader waking each other for every one; a pipe of 1 MB takes a chunk whole.
// Where the system allows no pipe that large, the pipe stays as it is.
void widenOutputPipe() {
#if defined(__linux__)
  constexpr int kPipeBytes = 1024 * 1024;
  struct stat output {};
  if (fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode)) {
    static_cast<void>(fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes));
  }
#endif
}

void exitNow(int status) {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  std::_Exit(status);
}

}  // namespace zelk::host
