// The reference trace library: formats lines and reports and hands each to
// the host's sink, or to standard error.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "reference_trace.h"

namespace qor::reference::yunt {
namespace {

// The process's trace settings; never destroyed, so that components may
// trace while other static objects are destroyed at exit.
struct TraceSettings {
  // Guards both settings below, and stays locked while a sink runs, so that calls to the sink come
  // one at a time.
  std::mutex mutex;
  int level = 0;
  TraceSink sink;
};

// The first call makes the settings, so tracing works from the constructors of other static
// objects too, whatever their order.
TraceSettings& settings() {
  static TraceSettings* const instance = new TraceSettings;
  return *instance;
}

std::string formatted(const char* format, va_list arguments) {
  // vsnprintf uses up the argument list that it reads. Measuring on a copy leaves `arguments`
  // unread for the second pass, which writes the text; the caller ends its own list.
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  // A negative length is a formatting error and 0 an empty text; both give an empty string.
  if (length <= 0) {
    return std::string();
  }
  // One character more than the text, for the NUL that vsnprintf writes: "ab" measures 2, gets 3
  // and is cut back to 2.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();
  return text;
}

void write(const TraceRecord& record) {
  TraceSettings& current = settings();
  // Held until the sink returns. The mutex is not recursive, so a sink must neither trace nor
  // change the settings.
  std::lock_guard<std::mutex> lock(current.mutex);
  if (current.sink) {
    current.sink(record);
    return;
  }
  std::fprintf(stderr, "%s %s %s (%s:%d): %s\n",
               record.kind == TraceRecord::Kind::kFatal ? "FATAL" : "TRACE", record.tag.c_str(),
               record.function.c_str(), record.file.c_str(), record.line, record.message.c_str());
}

// A std::string cannot be made from a null pointer, so null becomes the empty text.
std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

void setTraceLevel(int level) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().level = level;
}

void setTraceSink(TraceSink sink) {
  // Declared before the lock and so destroyed after it: whatever the old sink captured is released
  // with the mutex free.
  TraceSink previous;
  std::lock_guard<std::mutex> lock(settings().mutex);
  previous = std::exchange(settings().sink, std::move(sink));
}

}  // namespace qor::reference::yunt

using qor::reference::yunt::TraceRecord;

int trace_enabled(int level) {
  std::lock_guard<std::mutex> lock(qor::reference::yunt::settings().mutex);
  // With the level at 2, levels 1 and 2 give 1 and level 3 gives 0; 0 and negative levels are
  // never enabled.
  return level >= 1 && level <= qor::reference::yunt::settings().level ? 1 : 0;
}

yunt_message yunt_trc_msg(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  yunt_message message = qor::reference::yunt::formatted(format, arguments);
  va_end(arguments);
  return message;
}

void yunt_trc_log(const char* file,
                  int line,
                  const char* function,
                  const char* tag,
                  const yunt_message& message) {
  using qor::reference::yunt::textOf;
  qor::reference::yunt::write({TraceRecord::Kind::kTrace, textOf(file), line, textOf(function),
                               textOf(tag), 0, 0, message});
}

// Only formats and bundles the report; it is written once yunt_sds_log gets it.
yunt_report yunt_sds_fatal(int severity, int component, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  yunt_report report{severity, component, qor::reference::yunt::formatted(format, arguments)};
  va_end(arguments);
  return report;
}

void yunt_sds_log(const char* file,
                  int line,
                  const char* function,
                  const char* tag,
                  const yunt_report& report) {
  using qor::reference::yunt::textOf;
  qor::reference::yunt::write({TraceRecord::Kind::kFatal, textOf(file), line, textOf(function),
                               textOf(tag), report.severity, report.component, report.message});
}
