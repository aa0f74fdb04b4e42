// zelk-host: loads the color calibration module and drives it through all of
// its lifecycle phases, printing each confirmation and the module's trace.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module_host.h"
#include "trace_runtime.h"

namespace {

constexpr auto kPhaseTimeout = std::chrono::milliseconds(5000);

std::string defaultModulePath(const char* argv0) {
  const std::string self = argv0;
  const auto slash = self.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
  return folder + "/" + qor::platform::loader::sharedLibraryFileName("zelk_colorcalibration");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : defaultModulePath(argv[0]);
  qor::platform::yunt::setSink([](const qor::platform::yunt::Record& record) {
    std::printf("%s\n", qor::platform::yunt::formatRecord(record).c_str());
  });
  std::string error;
  auto host = zelk::host::ModuleHost::Load(path, "ZELK_COLORCALIBRATION", error);
  if (!host) {
    std::fprintf(stderr, "zelk-host: %s\n", error.c_str());
    return EXIT_FAILURE;
  }
  for (const auto phase : qor::iface::vorel::kAllPhases) {
    const bool confirmed = host->runPhase(phase, kPhaseTimeout);
    const std::string name(qor::iface::vorel::phaseName(phase));
    std::printf("phase %-26s %s\n", name.c_str(), confirmed ? "confirmed" : "NOT CONFIRMED");
    if (!confirmed) {
      return EXIT_FAILURE;
    }
  }
  host->unload();
  qor::platform::yunt::setSink(nullptr);
  return EXIT_SUCCESS;
}
