/// \file
/// The trace library (yunt): trace lines and fatal reports.
///
/// A trace line is written only when its level is enabled, and its message is
/// formatted only then:
///
/// \code
///   if (trace_enabled(1))
///     yunt_trc_log(__FILE__, __LINE__, "ns::Class::op", "TAG", yunt_trc_msg("%d", n));
/// \endcode
///
/// A fatal report is always written:
///
/// \code
///   yunt_sds_log(__FILE__, __LINE__, "ns::Class::op", "TAG",
///                yunt_sds_fatal(1, 11504, "Too many reasons  %d > %d", n, 255));
/// \endcode
///
/// Reporting never throws and never stops the caller; what a report does
/// beyond being recorded is the trace library's matter. Components use the
/// QOR_TRACE and QOR_FATAL macros below, which fill in the source position and
/// the component's tag and number.
#ifndef QOR_INTERFACES_TRACE_H_
#define QOR_INTERFACES_TRACE_H_

#include <string>

#include "export.h"

#if defined(QOR_BUILDING_YUNT)
#define QOR_YUNT_API QOR_DLL_EXPORT
#else
#define QOR_YUNT_API QOR_DLL_IMPORT
#endif

#if defined(__MINGW32__)
#define YUNT_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define YUNT_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif

/// A formatted trace message, as yunt_trc_msg produces it.
using yunt_message = std::string;

/// A fatal report, as yunt_sds_fatal produces it: the report's severity and
/// component number, and its formatted message.
struct yunt_report {
  int severity = 0;     ///< The report's severity.
  int component = 0;    ///< The reporting component's number, for example 11504.
  std::string message;  ///< The formatted message.
};

/// Non-zero when trace lines of `level` are written.
QOR_YUNT_API int trace_enabled(int level);

/// Formats a trace message, printf style.
QOR_YUNT_API yunt_message yunt_trc_msg(const char* format, ...) YUNT_PRINTF_FORMAT(1, 2);

/// Writes one trace line. The caller has checked trace_enabled; the line is
/// written with the current level.
QOR_YUNT_API void yunt_trc_log(const char* file,
                               int line,
                               const char* function,
                               const char* tag,
                               const yunt_message& message);

/// Formats a fatal report, printf style.
QOR_YUNT_API yunt_report yunt_sds_fatal(int severity, int component, const char* format, ...)
    YUNT_PRINTF_FORMAT(3, 4);

/// Writes one fatal report. There is no level check.
QOR_YUNT_API void yunt_sds_log(const char* file,
                               int line,
                               const char* function,
                               const char* tag,
                               const yunt_report& report);

// A component that traces defines its tag and number for all of its sources
// (QOR_COMPONENT_TAG, a string literal, and QOR_COMPONENT_ID, a number).
#if defined(QOR_COMPONENT_TAG) && defined(QOR_COMPONENT_ID)

/// Writes a trace line of `level` from `function`; formats only when enabled.
#define QOR_TRACE(level, function, ...)                                  \
  do {                                                                   \
    if (trace_enabled(level)) {                                          \
      yunt_trc_log(__FILE__, __LINE__, function, QOR_COMPONENT_TAG,      \
                   yunt_trc_msg(__VA_ARGS__));                           \
    }                                                                    \
  } while (false)

/// Writes a fatal report from `function` with severity 1 and the
/// component's number, then lets the caller carry on.
#define QOR_FATAL(function, ...)                                         \
  yunt_sds_log(__FILE__, __LINE__, function, QOR_COMPONENT_TAG,          \
               yunt_sds_fatal(1, QOR_COMPONENT_ID, __VA_ARGS__))

#endif  // QOR_COMPONENT_TAG && QOR_COMPONENT_ID

#endif  // QOR_INTERFACES_TRACE_H_
