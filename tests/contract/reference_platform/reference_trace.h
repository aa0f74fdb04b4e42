// What the reference trace library offers its host beyond the interface:
// the trace level and where lines and reports go.
#ifndef QOR_REFERENCE_PLATFORM_REFERENCE_TRACE_H_
#define QOR_REFERENCE_PLATFORM_REFERENCE_TRACE_H_

#include <functional>
#include <string>

#include "trace.h"

namespace qor::reference::yunt {

// One trace line or fatal report as a component wrote it.
struct TraceRecord {
  enum class Kind { kTrace, kFatal };
  Kind kind = Kind::kTrace;
  std::string file;
  int line = 0;
  std::string function;
  std::string tag;
  // Set for fatal reports only.
  int severity = 0;
  int component = 0;
  std::string message;
};

using TraceSink = std::function<void(const TraceRecord&)>;

// Lines of levels 1 to `level` are written; 0 (the default) writes none.
// Fatal reports are always written.
QOR_YUNT_API void setTraceLevel(int level);

// Every later line and report goes to `sink`, one call at a time, on the
// writing thread; without one (the default) they go to standard error.
QOR_YUNT_API void setTraceSink(TraceSink sink);

}  // namespace qor::reference::yunt

#endif  // QOR_REFERENCE_PLATFORM_REFERENCE_TRACE_H_
