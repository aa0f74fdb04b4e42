/// \file
/// What the trace library offers hosts and tests beyond the trace functions:
/// the trace level and where lines and reports go.
#ifndef QOR_PLATFORM_YUNT_TRACE_RUNTIME_H_
#define QOR_PLATFORM_YUNT_TRACE_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <string>

#include "trace.h"

/// What the trace library offers hosts beyond the trace functions.
namespace qor::platform::yunt {

/// One trace line or fatal report, as written; a value, copied freely.
struct Record {
  /// A trace line or a fatal report.
  enum class Kind { kTrace, kFatal };

  Kind kind = Kind::kTrace;  ///< Which of the two this is.
  int level = 0;             ///< Trace lines: the level last enabled on the writing thread.
  int severity = 0;          ///< Fatal reports: the report's severity.
  int component = 0;         ///< Fatal reports: the reporting component's number.
  std::string tag;           ///< The component's tag, for example "ZELK".
  std::string function;      ///< The reporting function's qualified name.
  std::string file;          ///< The source file, as the writer passed it.
  int line = 0;              ///< The source line.
  std::string message;       ///< The formatted message.
  /// The system's id of the thread that wrote it: the id that the system's
  /// own listings of the process's threads show.
  std::uint64_t thread = 0;
};

/// Receives every record. Sinks are called one record at a time, never
/// concurrently, so they need no lock of their own; a sink must not write
/// trace lines or reports itself.
using Sink = std::function<void(const Record&)>;

/// Trace lines of level n are written when n <= the trace level. The level
/// starts from the environment variable ZELK_TRACE_LEVEL, 0 when unset.
QOR_YUNT_API void setTraceLevel(int level);
/// The trace level.
QOR_YUNT_API int traceLevel();

/// Installs `sink` and returns the sink it replaces. An empty sink restores
/// the default, which writes one line per record to standard error:
/// \verbatim
///   TRACE 1 ZELK ns::Class::op (file.cpp:42): message
///   FATAL 1 11504 ZELK ns::Class::op (file.cpp:42): message
/// \endverbatim
QOR_YUNT_API Sink setSink(Sink sink);

/// A record as the default sink writes it, without the line end.
QOR_YUNT_API std::string formatRecord(const Record& record);

}  // namespace qor::platform::yunt

#endif  // QOR_PLATFORM_YUNT_TRACE_RUNTIME_H_
