// How zelk-host shows what happens during a run: phase confirmations,
// measurement results that clients receive, error reports, and trace lines
// and fatal reports.
#ifndef ZELK_HOST_OUTPUT_H_
#define ZELK_HOST_OUTPUT_H_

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

#include "measurement.h"
#include "mutex.h"
#include "trace_runtime.h"

namespace zelk::host {

// Turns one event into the text that shows it, one or more whole lines with
// their line ends. Implementations keep no state, so any thread may use them.
// Outside text (client names, trace messages, error fields) never reaches the
// output raw: the text format escapes control characters, the JSON format
// escapes as JSON does.
class EventFormat {
 public:
  virtual ~EventFormat() = default;

  // A lifecycle phase and whether the module confirmed it in time.
  virtual std::string phase(std::string_view phase, bool confirmed) const = 0;
  // A measurement line is the client's head followed by the result's body,
  // which is the same for every client that receives the same result.
  virtual std::string measurementHead(std::string_view client) const = 0;
  virtual void appendMeasurementBody(const qor::iface::morv::ILSMeasurementResult& result,
                                     std::string& text) const = 0;
  // An error reported for the server named `server`.
  virtual std::string errorReport(const std::string& server,
                                  const qor::iface::morv::Error& error) const = 0;
  // A trace line or fatal report.
  virtual std::string record(const qor::platform::yunt::Record& record) const = 0;

  // A result as the client named `client` received it: head and body.
  std::string measurement(std::string_view client,
                          const qor::iface::morv::ILSMeasurementResult& result) const;
};

// For people: one line per phase, error report and trace record; a table
// of L*, a*, b* per sensor, two decimals, for each measurement.
std::unique_ptr<EventFormat> makeTextFormat();

// For programs: one JSON object per event and line. Numbers read back as the
// same double.
std::unique_ptr<EventFormat> makeJsonlFormat();

// `text` with every control character (C0, DEL and C1) and the backslash
// written as an escape (\n, \t, \xHH, \\), so that outside text cannot break
// or forge lines of the text output.
std::string escapeControlCharacters(std::string_view text);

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
  void measurement(std::string_view client, const qor::iface::morv::ILSMeasurementResult& result)
      EXCLUDES(mMutex);

  // The head of `client`'s measurement lines, made once per client, and a
  // result that a client with that head received.
  std::shared_ptr<const std::string> measurementHead(std::string_view client) const;
  void measurement(std::shared_ptr<const std::string> head,
                   const qor::iface::morv::ILSMeasurementResult& result) EXCLUDES(mMutex);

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
  // results beyond resultCount are kept to be assigned to.
  struct Batch {
    std::string text;
    std::vector<qor::iface::morv::ILSMeasurementResult> results;
    std::size_t resultCount = 0;
    std::vector<Piece> pieces;

    void clear();
  };

  void queueLine(const std::string& line) EXCLUDES(mMutex);
  // Runs `addPiece` on the queue and wakes the writer's thread if it is due.
  template <class AddPiece>
  void queue(AddPiece addPiece) EXCLUDES(mMutex);
  // The index of `result` among the queue's results: the last one's when
  // they are the same, otherwise that of a copy added now.
  std::size_t queuedResult(const qor::iface::morv::ILSMeasurementResult& result) REQUIRES(mMutex);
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

#endif  // ZELK_HOST_OUTPUT_H_
