// Writing a run's events to a stream in the order in which they arrive,
// from any thread, on a thread of the writer's own.
#ifndef ZELK_HOST_EVENT_WRITER_H_
#define ZELK_HOST_EVENT_WRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/event_format.h"
#include "interfaces/measurement.h"
#include "platform/support/mutex.h"
#include "platform/yunt/trace_runtime.h"

namespace zelk::host {

// Writes each event to a stream in the order in which the events arrive.
// Events may arrive on any thread and are only queued there: a measurement
// as a copy of its result, kept once for the clients that receive it in a
// row, any other event as its text. The writer's own thread formats the
// results and writes the events, each whole, in large chunks, and flushes the
// stream whenever the queue runs empty. The queue lives in two batches that
// take turns, their storage kept and reused, so that steady traffic
// allocates nothing. After a write fails, later events are dropped and
// writeError() says why. Owned by whoever runs the host (main, a test), who
// keeps the stream alive as long as the writer; the destructor writes what is
// queued and ends the writer's thread. Not to be destroyed by a library's
// static destructor: it joins a thread.
class EventWriter {
 public:
  using Clock = std::chrono::steady_clock;

  EventWriter(std::ostream& stream, std::unique_ptr<EventFormat> format);
  ~EventWriter();

  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  // Each queues its event as the format shows it (see EventFormat).
  void phase(std::string_view phase, bool confirmed) EXCLUDES(mMutex);
  void errorReport(const std::string& server, const qor::iface::morv::Error& error)
      EXCLUDES(mMutex);
  void record(const qor::platform::yunt::Record& record) EXCLUDES(mMutex);
  void measurement(std::string_view client,
                   const qor::iface::morv::ILSMeasurementResult& result,
                   const ChartPosition& position = {}) EXCLUDES(mMutex);

  // The head of `client`'s measurement lines, made once per client, and a
  // result that a client with that head received, at `position` of a chart
  // play, whose play must outlive the writer's output of it.
  std::shared_ptr<const std::string> measurementHead(std::string_view client) const;
  void measurement(std::shared_ptr<const std::string> head,
                   const qor::iface::morv::ILSMeasurementResult& result,
                   const ChartPosition& position = {}) EXCLUDES(mMutex);

  // Waits until at most `events` events wait to be written (0: everything so
  // far is written and flushed); false when `deadline` came first.
  bool waitForBacklog(std::size_t events, Clock::time_point deadline) EXCLUDES(mMutex);

  // Whether a write failed; writeError() says why, empty while none did.
  bool failed() const { return mFailed.load(); }
  std::string writeError() const EXCLUDES(mMutex);

 private:
  // One queued event: a line, `length` characters of its batch's text from
  // `offset` on; or a measurement line, `head` followed by the body of its
  // batch's results[result].
  struct Piece {
    std::shared_ptr<const std::string> head;  // null for a line
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t result = 0;
  };
  // Events in the order queued. Emptying a batch keeps its storage: the
  // results beyond resultCount are kept to be assigned to. Each result has
  // its position of positions[].
  struct Batch {
    std::string text;
    std::vector<qor::iface::morv::ILSMeasurementResult> results;
    std::vector<ChartPosition> positions;
    std::size_t resultCount = 0;
    std::vector<Piece> pieces;

    void clear();
  };

  void queueLine(const std::string& line) EXCLUDES(mMutex);
  // Runs `addPiece` on the queue and wakes the writer's thread if it is due.
  template <class AddPiece>
  void queue(AddPiece addPiece) EXCLUDES(mMutex);
  // The index of `result` at `position` among the queue's results: the last
  // one's when they are the same, otherwise that of a copy added now.
  std::size_t queuedResult(const qor::iface::morv::ILSMeasurementResult& result,
                           const ChartPosition& position) REQUIRES(mMutex);
  void writeEvents() EXCLUDES(mMutex);
  void writeBatch(const Batch& batch, std::string& text) EXCLUDES(mMutex);
  void countWritten(std::size_t events) EXCLUDES(mMutex);
  bool takeBatch(Batch& batch) EXCLUDES(mMutex);
  // Writes `text` and empties it; flushes the stream too when `flush`.
  void writeOut(std::string& text, bool flush) EXCLUDES(mMutex);

  const std::unique_ptr<EventFormat> mFormat;
  std::ostream& mStream;
  mutable qor::platform::support::Mutex mMutex;
  std::condition_variable mQueued;   // events queued, or the writer is to end
  std::condition_variable mWritten;  // the backlog went down
  Batch mQueue GUARDED_BY(mMutex);
  std::size_t mBacklog GUARDED_BY(mMutex) = 0;  // queued or being written
  bool mEnding GUARDED_BY(mMutex) = false;
  // What the writer's thread is doing.
  enum class WriterState { kBusy, kNapping, kSleeping };
  WriterState mWriterState GUARDED_BY(mMutex) = WriterState::kBusy;
  std::size_t mBacklogWaiters GUARDED_BY(mMutex) = 0;  // threads in waitForBacklog
  static constexpr std::chrono::milliseconds kNap{1};
  static constexpr std::size_t kNapBacklog = 1024;  // events that end a nap early
  std::string mWriteError GUARDED_BY(mMutex);
  std::string mBody;  // the body being written; the writer's thread's own
  std::atomic<bool> mFailed{false};
  std::thread mThread;
};

}  // namespace zelk::host

#endif  // ZELK_HOST_EVENT_WRITER_H_
