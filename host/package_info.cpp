/*
 * Picks the module's path by looking for its file on disk, and reports versions by loading the
 * library at a given path.
 */
#include "host/package_info.h"

#include <memory>

#include "host/exit_status.h"
#include "host/status.h"
#include "platform/loader/dynamic_library.h"

namespace zelk::host {

namespace {

const std::string kModuleFileName =
    qor::platform::loader::sharedLibraryFileName("zelk_colorcalibration");

}  // namespace

std::filesystem::path defaultModuleFile(const std::filesystem::path& programFolder) {
  const auto beside = programFolder / kModuleFileName;
  std::error_code error;
  // With an error code, exists() returns false instead of throwing when the path cannot be
  // examined, so the search goes on.
  if (std::filesystem::exists(beside, error)) {
    return beside;
  }
  // Worked out from the path's text: /opt/zelk/bin gives /opt/zelk/lib.
  const auto installed = programFolder.parent_path() / "lib" / kModuleFileName;
  // With neither file found, the path beside the host is returned, never an empty one.
  return std::filesystem::exists(installed, error) ? installed : beside;
}

int printVersions(const std::string& modulePath, std::ostream& out, std::ostream& errors) {
  // Written before loading, so it appears even when the load fails.
  out << "zelk-host " << ZELK_VERSION << "\n";
  std::string error;
  const auto library = qor::platform::loader::DynamicLibrary::Open(modulePath, error);
  if (!library) {
    sayError(errors, "cannot load the module: " + error);
    return kExitFailure;
  }
  const std::string version = library->version();
  out << "module " << modulePath << ": " << (version.empty() ? "no version" : "version " + version)
      << "\n";
  return kExitSuccess;
}

}  // namespace zelk::host
