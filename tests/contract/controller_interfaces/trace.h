// A frozen copy of the interface declarations that a printer controller's
// own platform libraries are built to (tests/contract/README.md). Only the
// reference platform beside it compiles against this copy; the module is
// built against interfaces/ and must run on a platform built to this one, so
// every class layout and every order of virtual functions here is fixed.
//
// The trace library (yunt): trace lines and fatal reports.
//
// A trace line is written only when its level is enabled, and its message is
// formatted only then:
//
//   if (trace_enabled(1))
//     yunt_trc_log(__FILE__, __LINE__, "ns::Class::op", "TAG", yunt_trc_msg("%d", n));
//
// A fatal report is always written:
//
//   yunt_sds_log(__FILE__, __LINE__, "ns::Class::op", "TAG",
//                yunt_sds_fatal(1, 11504, "Too many reasons  %d > %d", n, 255));
//
// Reporting never throws and never stops the caller; what a report does
// beyond being recorded is the trace library's matter. (The QOR_TRACE and
// QOR_FATAL macros of interfaces/ are compiled into the components and have
// no part in a platform library.)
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

// A formatted trace message, as yunt_trc_msg produces it.
using yunt_message = std::string;

// A fatal report, as yunt_sds_fatal produces it: the report's severity and
// component number, and its formatted message.
struct yunt_report {
  int severity = 0;
  int component = 0;
  std::string message;
};

// Non-zero when trace lines of `level` are written.
QOR_YUNT_API int trace_enabled(int level);

// Formats a trace message, printf style.
QOR_YUNT_API yunt_message yunt_trc_msg(const char* format, ...) YUNT_PRINTF_FORMAT(1, 2);

// Writes one trace line. The caller has checked trace_enabled; the line is
// written with the current level.
QOR_YUNT_API void yunt_trc_log(const char* file,
                               int line,
                               const char* function,
                               const char* tag,
                               const yunt_message& message);

// Formats a fatal report, printf style.
QOR_YUNT_API yunt_report yunt_sds_fatal(int severity, int component, const char* format, ...)
    YUNT_PRINTF_FORMAT(3, 4);

// Writes one fatal report. There is no level check.
QOR_YUNT_API void yunt_sds_log(const char* file,
                               int line,
                               const char* function,
                               const char* tag,
                               const yunt_report& report);

#endif  // QOR_INTERFACES_TRACE_H_
