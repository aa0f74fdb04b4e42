// What zelk-host knows of the package it belongs to: the project's version,
// and where the module library is installed relative to the host.
#ifndef ZELK_HOST_PACKAGE_INFO_H_
#define ZELK_HOST_PACKAGE_INFO_H_

#include <filesystem>
#include <ostream>
#include <string>

namespace zelk::host {

// The module library that a host in `programFolder` loads by default: the
// one beside it (the build tree, the Windows package), else the one in
// ../lib (the installed tree on Linux).
std::filesystem::path defaultModuleFile(const std::filesystem::path& programFolder);

// Writes "zelk-host VERSION" and the version that the module library at
// `modulePath` carries, read from the loaded library, to `out`; returns the
// exit status: kExitSuccess, or kExitFailure once `errors` says why the
// library could not be loaded.
int printVersions(const std::string& modulePath, std::ostream& out, std::ostream& errors);

}  // namespace zelk::host

#endif  // ZELK_HOST_PACKAGE_INFO_H_
