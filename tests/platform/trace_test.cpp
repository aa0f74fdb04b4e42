/*
 * Checks that trace lines depend on the trace level while fatal reports do not, and that both
 * reach the sink as records with position, tag and formatted message. TraceCapture sets the level
 * and collects the records for most tests; the last one installs its own sink to see whether calls
 * overlap.
 */
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread_count.h"
#include "trace_capture.h"

namespace {

using qor::platform::yunt::Record;
using zelk::testing::TraceCapture;

TEST(TraceTest, LevelsUpToTheTraceLevelAreEnabled) {
  TraceCapture capture(2);
  EXPECT_NE(trace_enabled(1), 0);
  EXPECT_NE(trace_enabled(2), 0);
  EXPECT_EQ(trace_enabled(3), 0);
  // The level can be lowered while a capture is active, and takes effect on the next check.
  qor::platform::yunt::setTraceLevel(0);
  EXPECT_EQ(trace_enabled(1), 0);
}

TEST(TraceTest, TraceLineCarriesItsPositionTagAndEnabledLevel) {
  TraceCapture capture(2);
  if (trace_enabled(2)) {
    // The call is given no level, yet its record must carry the 2 that was enabled.
    yunt_trc_log("src/a.cpp", 42, "ns::Class::op", "ZELK", yunt_trc_msg("%d > %s", 21, "20"));
  }
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  const Record& record = records[0];
  EXPECT_EQ(record.kind, Record::Kind::kTrace);
  EXPECT_EQ(record.level, 2);
  EXPECT_EQ(record.file, "src/a.cpp");
  EXPECT_EQ(record.line, 42);
  EXPECT_EQ(record.function, "ns::Class::op");
  EXPECT_EQ(record.tag, "ZELK");
  EXPECT_EQ(record.message, "21 > 20");
  EXPECT_EQ(qor::platform::yunt::formatRecord(record),
            "TRACE 2 ZELK ns::Class::op (src/a.cpp:42): 21 > 20");
}

TEST(TraceTest, FatalReportIsWrittenAtAnyTraceLevel) {
  // Level 0 disables trace levels 1 and up, so a record that still arrives shows that fatal
  // reports ignore the level.
  TraceCapture capture(0);
  yunt_sds_log("src/b.cpp", 7, "ns::f", "ZELK",
               yunt_sds_fatal(1, 11504, "Too many reasons  %d > %d", 256, 255));
  const auto fatals = capture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0].severity, 1);
  EXPECT_EQ(fatals[0].component, 11504);
  EXPECT_EQ(qor::platform::yunt::formatRecord(fatals[0]),
            "FATAL 1 11504 ZELK ns::f (src/b.cpp:7): Too many reasons  256 > 255");
}

// Each record names the thread that wrote it by the id that the system's
// list of the process's threads shows: the writer's own, not the sink's.
TEST(TraceTest, RecordCarriesTheSystemIdOfTheWritingThread) {
  TraceCapture capture(0);
  const auto before = zelk::testing::processThreads();
  if (!before) {
    GTEST_SKIP() << "the system lists no threads";
  }
  std::vector<zelk::testing::ProcessThread> whileWriting;
  std::thread writer([&] {
    yunt_sds_log("f", 1, "fn", "T", yunt_sds_fatal(1, 1, "on another thread"));
    // Listed from inside the writer, because the thread is no longer in the list once it has
    // ended.
    whileWriting = zelk::testing::processThreads().value_or(whileWriting);
  });
  // Joining first fixes the order: fatals[0] comes from the writer and fatals[1] from the test's
  // thread.
  writer.join();
  yunt_sds_log("f", 2, "fn", "T", yunt_sds_fatal(1, 1, "on the test's thread"));

  const auto fatals = capture.fatals();
  ASSERT_EQ(fatals.size(), 2u);
  const auto listed = [](const std::vector<zelk::testing::ProcessThread>& threads,
                         std::uint64_t id) {
    return std::any_of(threads.begin(), threads.end(),
                       [id](const auto& thread) { return thread.id == id; });
  };
  EXPECT_FALSE(listed(*before, fatals[0].thread)) << "not a new thread: " << fatals[0].thread;
  EXPECT_TRUE(listed(whileWriting, fatals[0].thread)) << fatals[0].thread;
  EXPECT_TRUE(listed(*before, fatals[1].thread)) << fatals[1].thread;
}

TEST(TraceTest, LongMessagesAreFormattedWhole) {
  // Long enough to expose a formatter that cuts text at a smaller fixed buffer.
  const std::string word(5000, 'x');
  EXPECT_EQ(yunt_trc_msg("<%s>", word.c_str()), "<" + word + ">");
}

TEST(TraceTest, SinkIsNeverCalledConcurrently) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> written{0};
  auto previous = qor::platform::yunt::setSink([&](const Record&) {
    overlaps += inside.fetch_add(1) == 0 ? 0 : 1;
    // Gives other writers a chance to run while this call is inside, which makes an overlap
    // likelier to show.
    std::this_thread::yield();
    inside.fetch_sub(1);
    ++written;
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([] {
      for (int j = 0; j < 500; ++j) {
        yunt_sds_log("f", j, "fn", "T", yunt_sds_fatal(1, 1, "%d", j));
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  // Restored after the writers are joined and before the counters the test's sink refers to go
  // away.
  qor::platform::yunt::setSink(std::move(previous));
  EXPECT_EQ(written, 2000);
  EXPECT_EQ(overlaps, 0);
}

}  // namespace
