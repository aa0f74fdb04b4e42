#include "output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelk::host {
namespace {

using qor::iface::morv::Error;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::morv::Lab;
using qor::platform::yunt::Record;

constexpr int kSensorCount = ILSMeasurementResult::kSensorCount;

constexpr std::size_t kPhaseNameWidth = 26;

// Text columns of the measurement table: the value's number, then L*, a*
// and b* of each sensor.
constexpr std::size_t kIndexWidth = 4;
constexpr std::size_t kValueWidth = 8;
constexpr std::size_t kSensorWidth = 3 * kValueWidth;

std::string twoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string rightAligned(const std::string& text, std::size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

std::string padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

std::string centered(const std::string& text, std::size_t width) {
  const std::size_t left = text.size() < width ? (width - text.size()) / 2 : 0;
  return padded(std::string(left, ' ') + text, width);
}

std::string flagsText(const ILSMeasurementResult& result) {
  std::string text = result.getDataIsOk() ? "data ok" : "data not ok";
  if (result.getIsFirstMeasurementOfJob()) {
    text += ", first of job";
  }
  if (result.getIsLastMeasurementOfJob()) {
    text += ", last of job";
  }
  return text;
}

std::size_t longestSensor(const ILSMeasurementResult& result) {
  std::size_t longest = 0;
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    longest = std::max(longest, result.getSensorData(sensor).size());
  }
  return longest;
}

std::string tableHeader() {
  std::string sensors(kIndexWidth, ' ');
  std::string components = rightAligned("#", kIndexWidth);
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    sensors += centered("sensor " + std::to_string(sensor), kSensorWidth);
    for (const char* name : {"L*", "a*", "b*"}) {
      components += rightAligned(name, kValueWidth);
    }
  }
  sensors.erase(sensors.find_last_not_of(' ') + 1);
  return sensors + "\n" + components + "\n";
}

// Row `row` (0-based) of the table; blank cells where a sensor has fewer
// values.
std::string tableRow(const ILSMeasurementResult& result, std::size_t row) {
  std::string line = rightAligned(std::to_string(row + 1), kIndexWidth);
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    const auto& values = result.getSensorData(sensor);
    if (row >= values.size()) {
      line += std::string(kSensorWidth, ' ');
      continue;
    }
    const Lab& lab = values[row];
    for (const double component : {lab.getL(), lab.getA(), lab.getB()}) {
      line += rightAligned(twoDecimals(component), kValueWidth);
    }
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

// The format for people. Stateless; used on any thread.
class TextFormat final : public EventFormat {
 public:
  std::string phase(std::string_view phase, bool confirmed) const override {
    return "phase " + padded(std::string(phase), kPhaseNameWidth) + " " +
           (confirmed ? "confirmed" : "NOT CONFIRMED") + "\n";
  }

  std::string measurementHead(std::string_view client) const override {
    return "measurement to " + escapeControlCharacters(client) + ": ";
  }

  void appendMeasurementBody(const ILSMeasurementResult& result, std::string& text) const override {
    const std::size_t rows = longestSensor(result);
    text += flagsText(result);
    if (rows == 0) {
      text += ", no sensor data\n";
      return;
    }
    text += "\n" + tableHeader();
    for (std::size_t row = 0; row < rows; ++row) {
      text += tableRow(result, row);
    }
  }

  std::string errorReport(const std::string& server, const Error& error) const override {
    return escapeControlCharacters("error report to " + server + ": type " +
                                   std::to_string(static_cast<int>(error.getType())) + ", mri " +
                                   error.getMri() + ", code " + error.getCode()) +
           "\n";
  }

  std::string record(const Record& record) const override {
    return escapeControlCharacters(qor::platform::yunt::formatRecord(record)) + "\n";
  }
};

// Keys stay in the order written, so that the lines read as documented.
using Json = nlohmann::ordered_json;

std::string jsonText(const Json& value) {
  // Trace messages are outside text: bytes that are not UTF-8 are replaced
  // rather than aborting the output.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string jsonLine(const Json& object) {
  return jsonText(object) + "\n";
}

// A finite double as the JSON format writes numbers: the shortest digits
// that read back as the same double, laid out as decimals ("41.0",
// "0.015", "0.0001") while the decimal exponent lies between -4 and 15, and
// as "1.5e+16", "1e-05" beyond. Writes at most kLongestNumber characters.
constexpr std::size_t kLongestNumber = 24;

std::size_t formatNumber(double value, char* out) {
  char* start = out;
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0.0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<std::size_t>(out + 3 - start);
  }
  // Shortest round trip in scientific form: "d[.ddd]e[+-]XX".
  char scientific[32];
  const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                     std::chars_format::scientific);
  const std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
  const std::size_t e = text.find('e');
  char digits[20];
  std::size_t count = 0;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      digits[count++] = c;
    }
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const int k = static_cast<int>(count);
  const int n = exponent + 1;  // where the decimal point goes among the digits
  if (k <= n && n <= 15) {
    out = std::copy(digits, digits + k, out);
    out = std::fill_n(out, n - k, '0');
    out = std::copy_n(".0", 2, out);
  } else if (0 < n && n <= 15) {
    out = std::copy(digits, digits + n, out);
    *out++ = '.';
    out = std::copy(digits + n, digits + k, out);
  } else if (-4 < n && n <= 0) {
    out = std::copy_n("0.", 2, out);
    out = std::fill_n(out, -n, '0');
    out = std::copy(digits, digits + k, out);
  } else {
    *out++ = digits[0];
    if (k > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + k, out);
    }
    const int shown = n - 1;
    *out++ = 'e';
    *out++ = shown < 0 ? '-' : '+';
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) {
      *out++ = '0';
    }
    out = std::to_chars(out, out + 3, magnitude).ptr;
  }
  return static_cast<std::size_t>(out - start);
}

// The texts of the numbers that a print job's measurements hold, kept per
// thread: its values are 16-bit numbers in steps of 0.01 (L* = u / 100,
// a* and b* = u / 100 - 127, as the module decodes them), so a job of any
// length has few distinct values, and each is converted once. Other values
// are converted each time; values that are not finite are written as null.
class NumberTexts {
 public:
  static NumberTexts& ofThisThread() {
    thread_local NumberTexts texts;
    return texts;
  }

  // Write an L* value, or an a* or b* value, into room for kLongestNumber
  // characters, all of which they may overwrite; return the end of the text.
  char* writeLightness(double value, char* out) { return write(mLightness, 0.0, value, out); }
  char* writeChroma(double value, char* out) { return write(mChroma, 127.0, value, out); }

 private:
  static constexpr int kSteps = 65536;
  struct Text {
    double value = 0.0;
    std::uint8_t length = 0;  // 0: empty
    char characters[kLongestNumber];
  };

  static char* write(std::vector<Text>& texts, double offset, double value, char* out) {
    if (!std::isfinite(value)) {
      return std::copy_n("null", 4, out);
    }
    const Text* text = find(texts, offset, value);
    if (text == nullptr) {
      return out + formatNumber(value, out);
    }
    std::memcpy(out, text->characters, kLongestNumber);
    return out + text->length;
  }

  // The text kept in `texts`, whose entry u holds u / 100 - offset, for
  // `value`, converted now if it is not yet; nullptr when `value` is no such
  // number.
  static const Text* find(std::vector<Text>& texts, double offset, double value) {
    const double step = (value + offset) * 100.0 + 0.5;
    if (!(step >= 0.0 && step < kSteps)) {
      return nullptr;
    }
    const auto index = static_cast<std::size_t>(step);
    Text& text = texts[index];
    if (text.length != 0 && same(text.value, value)) {
      return &text;
    }
    if (!same(static_cast<double>(index) / 100.0 - offset, value)) {
      return nullptr;
    }
    text.value = value;
    text.length = static_cast<std::uint8_t>(formatNumber(value, text.characters));
    return &text;
  }

  // Bit for bit: -0.0 and 0.0 are written differently.
  static bool same(double left, double right) {
    return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
  }

  std::vector<Text> mLightness = std::vector<Text>(kSteps);
  std::vector<Text> mChroma = std::vector<Text>(kSteps);
};

void appendBool(bool value, std::string& text) {
  text += value ? "true" : "false";
}

// [[L,a,b],...] of one sensor, written into room made for the longest text.
void appendSensor(const std::vector<Lab>& values, NumberTexts& numbers, std::string& text) {
  const std::size_t start = text.size();
  text.resize(start + 2 + values.size() * (3 * (kLongestNumber + 1) + 2));
  char* out = text.data() + start;
  *out++ = '[';
  for (const Lab& lab : values) {
    *out++ = '[';
    out = numbers.writeLightness(lab.getL(), out);
    *out++ = ',';
    out = numbers.writeChroma(lab.getA(), out);
    *out++ = ',';
    out = numbers.writeChroma(lab.getB(), out);
    *out++ = ']';
    *out++ = ',';
  }
  if (!values.empty()) {
    --out;
  }
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
}

// The format for programs: the keys of each event in a fixed order, numbers
// in their shortest form that reads back as the same double. Stateless; used
// on any thread.
class JsonlFormat final : public EventFormat {
 public:
  std::string phase(std::string_view phase, bool confirmed) const override {
    return jsonLine({{"event", "phase"}, {"phase", phase}, {"confirmed", confirmed}});
  }

  std::string measurementHead(std::string_view client) const override {
    return R"({"event":"measurement","client":)" + jsonText(client) + ",";
  }

  // Written directly rather than through a JSON document: this is the one
  // event of which there are many.
  void appendMeasurementBody(const ILSMeasurementResult& result, std::string& text) const override {
    text += R"("data_ok":)";
    appendBool(result.getDataIsOk(), text);
    text += R"(,"first":)";
    appendBool(result.getIsFirstMeasurementOfJob(), text);
    text += R"(,"last":)";
    appendBool(result.getIsLastMeasurementOfJob(), text);
    text += R"(,"sensors":[)";
    NumberTexts& numbers = NumberTexts::ofThisThread();
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
      appendSensor(result.getSensorData(sensor), numbers, text);
      text += sensor < kSensorCount ? "," : "]}\n";
    }
  }

  std::string errorReport(const std::string& server, const Error& error) const override {
    return jsonLine({{"event", "error_report"},
                     {"server", server},
                     {"type", static_cast<int>(error.getType())},
                     {"mri", error.getMri()},
                     {"code", error.getCode()}});
  }

  std::string record(const Record& record) const override {
    Json line{{"event", record.kind == Record::Kind::kTrace ? "trace" : "fatal"}};
    if (record.kind == Record::Kind::kTrace) {
      line["level"] = record.level;
    } else {
      line["a"] = record.severity;
      line["b"] = record.component;
    }
    line["tag"] = record.tag;
    line["function"] = record.function;
    line["file"] = record.file;
    line["line"] = record.line;
    line["message"] = record.message;
    return jsonLine(line);
  }
};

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
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    if (!sameSensorData(left.getSensorData(sensor), right.getSensorData(sensor))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<EventFormat> makeTextFormat() {
  return std::make_unique<TextFormat>();
}

std::unique_ptr<EventFormat> makeJsonlFormat() {
  return std::make_unique<JsonlFormat>();
}

std::string EventFormat::measurement(std::string_view client,
                                     const ILSMeasurementResult& result) const {
  std::string text = measurementHead(client);
  appendMeasurementBody(result, text);
  return text;
}

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7F || c1) {
      const auto shown = c1 ? static_cast<unsigned char>(text[++i]) : byte;
      escaped += {'\\', 'x', kHex[shown >> 4], kHex[shown & 0xF]};
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}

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

void EventWriter::errorReport(const std::string& server, const Error& error) {
  queueLine(mFormat->errorReport(server, error));
}

void EventWriter::record(const Record& record) {
  queueLine(mFormat->record(record));
}

void EventWriter::measurement(std::string_view client, const ILSMeasurementResult& result) {
  measurement(measurementHead(client), result);
}

std::shared_ptr<const std::string> EventWriter::measurementHead(std::string_view client) const {
  return std::make_shared<const std::string>(mFormat->measurementHead(client));
}

void EventWriter::measurement(std::shared_ptr<const std::string> head,
                              const ILSMeasurementResult& result) {
  queue([&]() REQUIRES(mMutex) {
    mQueue.pieces.push_back(Piece{std::move(head), 0, 0, queuedResult(result)});
  });
}

std::size_t EventWriter::queuedResult(const ILSMeasurementResult& result) {
  Batch& queued = mQueue;
  if (queued.resultCount > 0 && sameResult(queued.results[queued.resultCount - 1], result)) {
    return queued.resultCount - 1;
  }
  if (queued.resultCount == queued.results.size()) {
    queued.results.push_back(result);
  } else {
    queued.results[queued.resultCount] = result;  // Into the storage of an earlier result.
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
        mFormat->appendMeasurementBody(batch.results[piece.result], mBody);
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
