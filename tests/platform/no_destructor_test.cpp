/*
 * Checks that NoDestructor builds an object from its arguments, keeps it aligned and usable, and
 * leaves its destructor uncalled.
 */
#include "no_destructor.h"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

using qor::platform::NoDestructor;

// Counts its destructions, so that a test can tell whether the holder ran it.
struct Counted {
  Counted(int* destroyed, std::string name) : destroyed(destroyed), name(std::move(name)) {}
  ~Counted() { ++*destroyed; }
  int* destroyed;
  std::string name;
};

TEST(NoDestructorTest, BuildsFromItsArgumentsAndNeverDestroysTheObject) {
  // Lives outside the inner block, so it can still be read after the holder is gone.
  int destroyed = 0;
  {
    NoDestructor<Counted> holder(&destroyed, std::string("registry"));
    EXPECT_EQ(holder.get().name, "registry");
    holder.get().name += " in use";
    EXPECT_EQ(holder.get().name, "registry in use");
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(NoDestructorTest, KeepsTheObjectsAlignment) {
  struct alignas(64) Wide {
    char byte = 0;
  };
  // Built without arguments, the char must come out as 0.
  NoDestructor<char> before;
  NoDestructor<Wide> wide;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&wide.get()) % alignof(Wide), 0U);
  EXPECT_EQ(before.get(), 0);
}

}  // namespace
