/// \file
/// Symbol visibility for the platform libraries.
///
/// Every platform library is a shared library. Its public functions and
/// classes carry a `QOR_<LIBRARY>_API` macro that exports them while the library
/// itself is built (`QOR_BUILDING_<LIBRARY>` defined) and imports them
/// everywhere else. Everything not marked stays hidden.
#ifndef QOR_INTERFACES_EXPORT_H_
#define QOR_INTERFACES_EXPORT_H_

#if defined(_WIN32)
#define QOR_DLL_EXPORT __declspec(dllexport)
#define QOR_DLL_IMPORT __declspec(dllimport)
#else
#define QOR_DLL_EXPORT __attribute__((visibility("default")))
#define QOR_DLL_IMPORT __attribute__((visibility("default")))
#endif

#endif  // QOR_INTERFACES_EXPORT_H_
