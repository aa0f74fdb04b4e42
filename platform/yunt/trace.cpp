// The trace library: formats trace lines and fatal reports and hands them,
// one at a time, to the installed sink.
#include "trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "mutex.h"
#include "no_destructor.h"
#include "trace_runtime.h"

namespace qor::platform::yunt {
namespace {

int levelFromEnvironment() {
  const char* text = std::getenv("ZELK_TRACE_LEVEL");
  // atoi gives 0 for text that does not begin with a number, the same level as when the variable
  // is unset.
  return text == nullptr ? 0 : std::atoi(text);
}

// The level of the line being written: a caller checks trace_enabled(n)
// right before it writes a line of level n on the same thread.
thread_local int tEnabledLevel = 0;

// The static is initialised on the first call, so code running during static initialisation
// already finds a valid level. The environment is read only then; later changes come through
// setTraceLevel.
std::atomic<int>& level() {
  static std::atomic<int> value{levelFromEnvironment()};
  return value;
}

void writeToStandardError(const Record& record) {
  // The line end is added first so that the whole line goes out in a single fwrite. The flush then
  // pushes it out before the caller continues, which matters if the process ends soon after a
  // report.
  const std::string line = formatRecord(record) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Hands records to the installed sink, one at a time: mMutex guards the
// sink and is held while it runs. Any thread writes; the process owns the
// one instance, which is never destroyed.
class Dispatcher {
 public:
  static Dispatcher& instance() {
    static NoDestructor<Dispatcher> dispatcher;  // Usable until the process ends.
    return dispatcher.get();
  }

  // Takes the same lock as write, so it waits for a record in progress. Once it returns, the
  // dispatcher no longer calls the old sink.
  Sink replace(Sink sink) EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
    // Keeps mSink callable at all times: calling an empty std::function in write would throw.
    if (!sink) {
      sink = writeToStandardError;
    }
    std::swap(mSink, sink);
    return sink;
  }

  void write(const Record& record) EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
    // Runs under the lock, which is what serialises the sinks. A slow sink therefore holds up
    // every other thread that writes a record or replaces the sink.
    mSink(record);
  }

 private:
  support::Mutex mMutex;
  Sink mSink GUARDED_BY(mMutex) = writeToStandardError;
};

std::uint64_t currentThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<std::uint64_t>(gettid());
#endif
}

std::string formatVariadic(const char* format, std::va_list arguments) {
  // The arguments are walked twice, once to measure and once to write. A va_list cannot be reused
  // after vsnprintf has consumed it, so the measuring pass gets its own copy.
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  // Zero is an empty text and a negative result a formatting error; both give an empty string, and
  // the cast below never sees a negative length.
  if (length <= 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  // The extra one is for the terminator, which falls on the string's own. For "n=%d" with 42,
  // length is 4 and vsnprintf may write 5 characters.
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

Record makeRecord(Record::Kind kind,
                  const char* file,
                  int line,
                  const char* function,
                  const char* tag) {
  Record record;
  record.kind = kind;
  // A std::string must not be built from a null pointer, so null names become empty ones. The
  // fields specific to one kind keep their defaults until the caller fills them in.
  record.file = file != nullptr ? file : "";
  record.line = line;
  record.function = function != nullptr ? function : "";
  record.tag = tag != nullptr ? tag : "";
  record.thread = currentThreadId();
  return record;
}

}  // namespace

void setTraceLevel(int value) {
  level().store(value);
}

int traceLevel() {
  return level().load();
}

Sink setSink(Sink sink) {
  return Dispatcher::instance().replace(std::move(sink));
}

std::string formatRecord(const Record& record) {
  const std::string where =
      record.function + " (" + record.file + ":" + std::to_string(record.line) + "): ";
  if (record.kind == Record::Kind::kTrace) {
    return "TRACE " + std::to_string(record.level) + " " + record.tag + " " + where +
           record.message;
  }
  return "FATAL " + std::to_string(record.severity) + " " + std::to_string(record.component) + " " +
         record.tag + " " + where + record.message;
}

}  // namespace qor::platform::yunt

using qor::platform::yunt::Record;

int trace_enabled(int level) {
  // A refused level leaves tEnabledLevel as it was. With the trace level at 1, level 1 passes and
  // level 2 does not.
  if (level > qor::platform::yunt::traceLevel()) {
    return 0;
  }
  // yunt_trc_log takes no level, so it is passed on through this thread's variable. Another
  // successful check on the same thread before the line is written would replace it.
  qor::platform::yunt::tEnabledLevel = level;
  return 1;
}

yunt_message yunt_trc_msg(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // Formatting happens here, before yunt_trc_log is called with the result, and so outside the
  // dispatcher's lock.
  yunt_message message = qor::platform::yunt::formatVariadic(format, arguments);
  va_end(arguments);
  return message;
}

void yunt_trc_log(const char* file,
                  int line,
                  const char* function,
                  const char* tag,
                  const yunt_message& message) {
  Record record = qor::platform::yunt::makeRecord(Record::Kind::kTrace, file, line, function, tag);
  record.level = qor::platform::yunt::tEnabledLevel;
  record.message = message;
  qor::platform::yunt::Dispatcher::instance().write(record);
}

yunt_report yunt_sds_fatal(int severity, int component, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  yunt_report report{severity, component, qor::platform::yunt::formatVariadic(format, arguments)};
  va_end(arguments);
  return report;
}

void yunt_sds_log(const char* file,
                  int line,
                  const char* function,
                  const char* tag,
                  const yunt_report& report) {
  Record record = qor::platform::yunt::makeRecord(Record::Kind::kFatal, file, line, function, tag);
  record.severity = report.severity;
  record.component = report.component;
  record.message = report.message;
  // Reports go out whatever the trace level is. Control returns to the caller once the sink has
  // run; nothing here ends the process.
  qor::platform::yunt::Dispatcher::instance().write(record);
}
