/*
 * Checks how modules are found by name and how their phases are confirmed. A Module can be looked
 * up while it lives, and running a phase, through startPhase or the operation itself, calls the
 * module's confirmation listener. The listeners here only record, so the checks compare what was
 * heard with what was run.
 */
#include "module_framework.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qor::iface::vorel::kAllPhases;
using qor::iface::vorel::Module;
using qor::iface::vorel::Phase;

TEST(ModuleFrameworkTest, GetModuleFindsTheLiveModuleOfThatName) {
  EXPECT_EQ(Module::GetModule("A"), nullptr);
  {
    Module first("A");
    Module other("B");
    EXPECT_EQ(Module::GetModule("A"), &first);
    EXPECT_EQ(Module::GetModule("B"), &other);
    {
      // A later module of the same name takes over the lookup while it lives, and its destruction
      // brings the first one back.
      Module second("A");
      EXPECT_EQ(Module::GetModule("A"), &second);
    }
    EXPECT_EQ(Module::GetModule("A"), &first);
  }
  EXPECT_EQ(Module::GetModule("A"), nullptr);
}

TEST(ModuleFrameworkTest, FrameworkPhasesConfirmAtOnceOnTheCallingThread) {
  Module module("A");
  std::vector<Phase> confirmed;
  std::vector<std::thread::id> threads;
  module.setConfirmationListener([&](Phase phase) {
    confirmed.push_back(phase);
    threads.push_back(std::this_thread::get_id());
  });
  for (const Phase phase : kAllPhases) {
    qor::iface::vorel::startPhase(module, phase);
  }
  EXPECT_EQ(confirmed, std::vector<Phase>(kAllPhases.begin(), kAllPhases.end()));
  // Parentheses build one copy of the calling thread's id per phase, so a confirmation from
  // elsewhere, or a missing one, fails the comparison.
  EXPECT_EQ(threads, std::vector<std::thread::id>(kAllPhases.size(), std::this_thread::get_id()));
}

TEST(ModuleFrameworkTest, PhaseNamesAreTheOperationNames) {
  // The order counts: the names are compared position by position with kAllPhases, so a phase
  // added or moved there needs the same change here.
  const std::vector<std::string_view> expected = {"initModule",
                                                  "infraRegisterModule",
                                                  "registerModule",
                                                  "connectModule",
                                                  "recoverInternalModule",
                                                  "recoverSynchronizeModule",
                                                  "recoverCleanupModule",
                                                  "startupExternalModule",
                                                  "prepareModule",
                                                  "startModule",
                                                  "stopModule",
                                                  "infraStopModule",
                                                  "disconnectModule",
                                                  "terminateModule"};
  std::vector<std::string_view> names;
  for (const Phase phase : kAllPhases) {
    names.push_back(qor::iface::vorel::phaseName(phase));
  }
  EXPECT_EQ(names, expected);
}

TEST(ModuleFrameworkTest, EmptyListenerStopsConfirmationsReachingTheHost) {
  Module module("A");
  int heard = 0;
  module.setConfirmationListener([&](Phase) { ++heard; });
  module.initModule();
  module.setConfirmationListener(nullptr);
  // Runs with no listener set and must neither fail nor raise the count.
  module.initModule();
  EXPECT_EQ(heard, 1);
}

}  // namespace
