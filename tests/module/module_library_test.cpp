// Loads the built module library with the operating system's loader, as a
// host does, and drives it.
#include <gtest/gtest.h>

#include "module_host.h"
#include "threads.h"

namespace {

using qor::iface::vorel::Phase;
using zelk::host::ModuleHost;

constexpr auto kTimeout = std::chrono::seconds(10);

TEST(ModuleLibraryTest, AllFourteenPhasesAreConfirmedAndUnloadingLeavesNoThread) {
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  std::string error;
  auto host = ModuleHost::Load(ZELK_MODULE_LIBRARY, "ZELK_COLORCALIBRATION", error);
  ASSERT_TRUE(host) << error;
  for (const auto phase : qor::iface::vorel::kAllPhases) {
    EXPECT_TRUE(host->runPhase(phase, kTimeout)) << qor::iface::vorel::phaseName(phase);
  }
  EXPECT_EQ(host->confirmations().size(), qor::iface::vorel::kAllPhases.size());
  host->unload();
  if (threadsBefore) {
    EXPECT_EQ(zelk::testing::processThreadCount(), threadsBefore);
  }
}

TEST(ModuleLibraryTest, EntryAnswersOnlyForTheModulesName) {
  std::string error;
  auto library = qor::platform::loader::DynamicLibrary::Open(ZELK_MODULE_LIBRARY, error);
  ASSERT_TRUE(library) << error;
  auto entry = reinterpret_cast<qor::iface::vorel::ModuleEntry>(library->symbol("GetVorelModule"));
  ASSERT_NE(entry, nullptr);
  qor::iface::vorel::IModule* module = entry("ZELK_COLORCALIBRATION");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->moduleName(), "ZELK_COLORCALIBRATION");
  EXPECT_EQ(module, qor::iface::vorel::Module::GetModule("ZELK_COLORCALIBRATION"));
  EXPECT_EQ(entry("ZELK_OTHER"), nullptr);
}

TEST(ModuleLibraryTest, LoadingAndUnloadingRepeatedlyLeavesNoThread) {
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  for (int i = 0; i < 20; ++i) {
    std::string error;
    auto host = ModuleHost::Load(ZELK_MODULE_LIBRARY, "ZELK_COLORCALIBRATION", error);
    ASSERT_TRUE(host) << error;
    ASSERT_TRUE(host->runPhase(Phase::kInit, kTimeout));
    host->unload();
  }
  if (threadsBefore) {
    EXPECT_EQ(zelk::testing::processThreadCount(), threadsBefore);
  }
}

TEST(ModuleLibraryTest, MissingLibraryIsRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(ModuleHost::Load("/nonexistent/libnothing.so", "ZELK_COLORCALIBRATION", error),
            nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
