// Loads the built module library with the operating system's loader, as a
// host does, and drives it. Like a host, this binary links neither the
// active-object library nor the trace library: unloading the module then
// unloads them too, unless they keep themselves loaded, and the module's
// active object's thread may still be ending in them.
#include <optional>

#include <gtest/gtest.h>

#include "module_host.h"
#include "thread_count.h"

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
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*threadsBefore));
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

// Loads and unloads the library 25 times, with or without an initModule in
// between; the first failure ends this way of loading only. Each unload is
// followed by a wait without loading anything, so that a thread still
// running in a library that the unload took away would run into unmapped
// code, instead of into the same library mapped again at the same address
// by the next load.
void loadAndUnloadRepeatedly(bool runInitFirst, std::optional<int> threadsBefore) {
  for (int i = 0; i < 25; ++i) {
    // No SCOPED_TRACE: on Windows it starts a thread of GoogleTest's own.
    const auto where = testing::Message() << "run init first: " << runInitFirst << ", load " << i;
    std::string error;
    auto host = ModuleHost::Load(ZELK_MODULE_LIBRARY, "ZELK_COLORCALIBRATION", error);
    ASSERT_TRUE(host) << where << ": " << error;
    if (runInitFirst) {
      ASSERT_TRUE(host->runPhase(Phase::kInit, kTimeout)) << where;
    }
    host->unload();
    if (threadsBefore) {
      ASSERT_TRUE(zelk::testing::waitForThreadCountAtMost(*threadsBefore)) << where;
    }
  }
}

// Unloading right after loading catches the module's active object's thread
// before it has started; unloading after a phase, when it is waiting for
// tasks.
TEST(ModuleLibraryTest, LoadingAndUnloadingRepeatedlyLeavesNoThread) {
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  for (const bool runInitFirst : {false, true}) {
    loadAndUnloadRepeatedly(runInitFirst, threadsBefore);
  }
}

TEST(ModuleLibraryTest, MissingLibraryIsRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(ModuleHost::Load("/nonexistent/libnothing.so", "ZELK_COLORCALIBRATION", error),
            nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
