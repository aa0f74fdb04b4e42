#include "host/event_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace zelk::host {
namespace {

using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;

bool sameSensorData(const std::vector<Lab>& left, const std::vector<Lab>& right) {
  // Bit for bit: equal bits give equal text, and -0.0 and 0.0 do not.
  return left.size() == right.size() &&
         (left.empty() || std::memcmp(left.data(), right.data(), left.size() * sizeof(Lab)) == 0);
}

bool sameResult(const ILSMeasurementResult& left, const ILSMeasurementResult& right) {
  if (left.getDataIsOk() != right.getDataIsOk() ||
      left.getIsFirstMeasurementOfJob() != right.getIsFirstMeasurementOfJob() ||
      left.getIsLastMeasurementOfJob() != right.getIsLastMeasurementOfJob()) {
    return false;
  }
  for (int sensor = 1; sensor <= ILSMeasurementResult::kSensorCount; ++sensor) {
    if (!sameSensorData(left.getSensorData(sensor), right.getSensorData(sensor))) {
      return false;
    }
  }
  return true;
}

}  // namespace

EventWriter::EventWriter(std::ostream& stream, std::unique_ptr<EventFormat> format)
    : mFormat(std::move(format)), mStream(stream), mThread([this] { writeEvents(); }) {}

EventWriter::~EventWriter() {
  {
    qor::platform::support::MutexLock lock(mMutex);
    mEnding = true;
  }
  mQueued.notify_one();
  mThread.join();
}

void EventWriter::phase(std::string_view phase, bool confirmed) {
  queueLine(mFormat->phase(phase, confirmed));
}

void EventWriter::errorReport(const std::string& server, const qor::iface::morv::Error& error) {
  queueLine(mFormat->errorReport(server, error));
}

void EventWriter::record(const qor::platform::yunt::Record& record) {
  queueLine(mFormat->record(record));
}

void EventWriter::measurement(std::string_view client,
                              const ILSMeasurementResult& result,
                              const ChartPosition& position) {
  measurement(measurementHead(client), result, position);
}

std::shared_ptr<const std::string> EventWriter::measurementHead(std::string_view client) const {
  return std::make_shared<const std::string>(mFormat->measurementHead(client));
}

void EventWriter::measurement(std::shared_ptr<const std::string> head,
                              const ILSMeasurementResult& result,
                              const ChartPosition& position) {
  queue([&]() REQUIRES(mMutex) {
    mQueue.pieces.push_back(Piece{std::move(head), 0, 0, queuedResult(result, position)});
  });
}

std::size_t EventWriter::queuedResult(const ILSMeasurementResult& result,
                                      const ChartPosition& position) {
  Batch& queued = mQueue;
  const std::size_t last = queued.resultCount - 1;
  if (queued.resultCount > 0 && queued.positions[last] == position &&
      sameResult(queued.results[last], result)) {
    return last;
  }
  if (queued.resultCount == queued.results.size()) {
    queued.results.push_back(result);
    queued.positions.push_back(position);
  } else {
    queued.results[queued.resultCount] = result;  // Into the storage of an earlier result.
    queued.positions[queued.resultCount] = position;
  }
  return queued.resultCount++;
}

void EventWriter::queueLine(const std::string& line) {
  queue([&]() REQUIRES(mMutex) {
    mQueue.pieces.push_back(Piece{nullptr, mQueue.text.size(), line.size(), 0});
    mQueue.text += line;
  });
}

template <class AddPiece>
void EventWriter::queue(AddPiece addPiece) {
  qor::platform::support::MutexLock lock(mMutex);
  if (mEnding) {
    return;
  }
  addPiece();
  ++mBacklog;
  // A napping writer comes back on its own soon; waking it for every event
  // would cost the module's thread a system call per result.
  const bool wake = mWriterState == WriterState::kSleeping ||
                    (mWriterState == WriterState::kNapping && mQueue.pieces.size() >= kNapBacklog);
  lock.unlock();
  if (wake) {
    mQueued.notify_one();
  }
}

bool EventWriter::waitForBacklog(std::size_t events, Clock::time_point deadline) {
  qor::platform::support::MutexLock lock(mMutex);
  if (mBacklog <= events) {
    return true;
  }
  ++mBacklogWaiters;
  mQueued.notify_one();
  const bool caughtUp =
      lock.waitUntil(mWritten, deadline, [&]() REQUIRES(mMutex) { return mBacklog <= events; });
  --mBacklogWaiters;
  return caughtUp;
}

std::string EventWriter::writeError() const {
  qor::platform::support::MutexLock lock(mMutex);
  return mWriteError;
}

// How much text the writer's thread collects before it writes.
constexpr std::size_t kWriteChunk = 256 * 1024;

void EventWriter::Batch::clear() {
  text.clear();
  resultCount = 0;
  pieces.clear();
}

// The writer's thread: takes everything queued at once and writes it, until
// the writer ends with its queue empty.
void EventWriter::writeEvents() {
  Batch batch;
  std::string text;
  while (takeBatch(batch)) {
    writeBatch(batch, text);
    batch.clear();
  }
}

// Writes the batch's events in chunks, then flushes. A result's body is
// formatted once for the pieces in a row that show it. The events of each
// chunk leave the backlog once the chunk is written, so that a wait for a
// part of the backlog ends while the rest is still being written; the last
// ones once the stream is flushed.
void EventWriter::writeBatch(const Batch& batch, std::string& text) {
  std::size_t formatted = batch.resultCount;  // none yet
  std::size_t uncounted = 0;
  for (const Piece& piece : batch.pieces) {
    if (!piece.head) {
      text.append(batch.text, piece.offset, piece.length);
    } else {
      if (piece.result != formatted) {
        mBody.clear();
        mFormat->appendMeasurementBody(batch.results[piece.result], batch.positions[piece.result],
                                       mBody);
        formatted = piece.result;
      }
      text += *piece.head;
      text += mBody;
    }
    ++uncounted;
    if (text.size() >= kWriteChunk) {
      writeOut(text, false);
      countWritten(std::exchange(uncounted, 0));
    }
  }
  writeOut(text, true);
  countWritten(uncounted);
}

void EventWriter::countWritten(std::size_t events) {
  {
    qor::platform::support::MutexLock lock(mMutex);
    mBacklog -= events;
  }
  mWritten.notify_all();
}

// Waits for events and takes them, handing over `batch` (empty) as the next
// queue; false once the writer ends with none left. Right after a batch the
// thread naps for kNap, to collect the next results without being woken for
// each; when a nap brings nothing (or someone waits for the output) it
// sleeps until woken, using no CPU.
bool EventWriter::takeBatch(Batch& batch) {
  qor::platform::support::MutexLock lock(mMutex);
  const auto ready = [&]() REQUIRES(mMutex) { return !mQueue.pieces.empty() || mEnding; };
  if (!ready() && mBacklogWaiters == 0) {
    mWriterState = WriterState::kNapping;
    lock.waitFor(mQueued, kNap, [&]() REQUIRES(mMutex) { return ready() || mBacklogWaiters != 0; });
  }
  if (!ready()) {
    mWriterState = WriterState::kSleeping;
    lock.wait(mQueued, ready);
  }
  mWriterState = WriterState::kBusy;
  std::swap(batch, mQueue);
  return !batch.pieces.empty();
}

void EventWriter::writeOut(std::string& text, bool flush) {
  if (failed()) {
    text.clear();
    return;
  }
  errno = 0;
  mStream.write(text.data(), static_cast<std::streamsize>(text.size()));
  text.clear();
  if (flush) {
    mStream.flush();
  }
  if (!mStream) {
    const int error = errno;
    qor::platform::support::MutexLock lock(mMutex);
    mWriteError = error != 0 ? std::strerror(error) : "the stream reported a write error";
    mFailed = true;
  }
}

}  // namespace zelk::host
