// What zelk-host does with its own process, beyond the run: where its
// program file lies, the stop signals, its output pipe and ending at once.
// Each function here holds what differs between the systems it runs on.
#ifndef ZELK_HOST_PROCESS_CONTROL_H_
#define ZELK_HOST_PROCESS_CONTROL_H_

#include <atomic>
#include <filesystem>

namespace zelk::host {

// The folder of this program's file, where the module is installed beside
// it; `argv0` is the program's first argument.
std::filesystem::path programFolder(const char* argv0);

// Installs the handlers of the stop signals: the first SIGINT or SIGTERM is
// kept in the flag returned, for the run to stop at (0 until one comes); a
// second one ends the process at once with its exit status. A closed output
// pipe is a write error like any other. Where the system has no such
// signals, the flag stays 0. Call once, from main.
const std::atomic<int>& installStopSignals();

// What the help says of signals on this system.
const char* stopSignalHelp();

// Lets a pipe on standard output take the writer's chunks whole, where the
// system allows it.
void widenOutputPipe();

// Ends the process now with `status`, running no static destructor and no
// library's exit code: for a module that may still run.
[[noreturn]] void exitNow(int status);

}  // namespace zelk::host

#endif  // ZELK_HOST_PROCESS_CONTROL_H_
