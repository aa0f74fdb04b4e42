# The Windows target, cross compiled with MinGW-w64 and run under Wine.
#
# Every binary lands in ${CMAKE_BINARY_DIR}/bin (see the top-level
# CMakeLists.txt), so the GCC runtime DLLs copied there once serve all of
# them, and each program finds the platform DLLs and the module beside itself.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

# Header-only packages of the build machine serve the target as well. Each
# is offered through a prefix of its own in the build tree that holds only
# its headers and its CMake package files, so that the build machine's other
# headers in /usr/include never reach the target's compiler.
set(ZELK_HEADER_ONLY_PACKAGES nlohmann_json:nlohmann CLI11:CLI)
set(header_only_prefix ${CMAKE_BINARY_DIR}/header-only-packages)
foreach(entry IN LISTS ZELK_HEADER_ONLY_PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 headers)
  file(MAKE_DIRECTORY ${header_only_prefix}/include ${header_only_prefix}/share/cmake)
  foreach(link IN ITEMS include/${headers} share/cmake/${package})
    if(NOT EXISTS ${header_only_prefix}/${link})
      file(CREATE_LINK /usr/${link} ${header_only_prefix}/${link} SYMBOLIC)
    endif()
  endforeach()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${header_only_prefix})

# Version resources (cmake/version.cmake) are compiled with windres.
enable_language(RC)

# Windows names a DLL without the "lib" that CMake puts before it for MinGW:
# zelk_colorcalibration.dll, qor_tesk.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# The GCC runtime is linked dynamically: one unwinder and one C++ runtime for
# all DLLs, so that an exception thrown in one DLL is caught in another.
set(ZELK_GCC_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
set(ZELK_GCC_RUNTIME_COPIES "")
foreach(dll IN LISTS ZELK_GCC_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${source}" OR NOT EXISTS "${source}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(source "${source}" REALPATH)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
  add_custom_command(OUTPUT ${copy}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${copy}
                     DEPENDS ${source} VERBATIM)
  list(APPEND ZELK_GCC_RUNTIME_COPIES ${copy})
endforeach()
add_custom_target(zelk_gcc_runtime DEPENDS ${ZELK_GCC_RUNTIME_COPIES})
# Everything links qor_interfaces, so every binary brings the runtime along,
# also when only one target is built.
add_dependencies(qor_interfaces zelk_gcc_runtime)

# Programs run under Wine through cmake/wine-run, which holds the Wine
# settings, with a prefix of their own inside the build tree. wine-run calls
# wine and wineserver; without them no test could run.
find_program(ZELK_WINE wine REQUIRED)
find_program(ZELK_WINESERVER wineserver REQUIRED)
set(ZELK_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/wine-run)
set(ZELK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${ZELK_WINE_PREFIX} ${ZELK_WINE_RUN})

# Creating the prefix takes Wine's first start several seconds: do it once
# while building, so that test discovery and the tests' timeouts never pay
# for it. wine-run boots a new prefix before it runs the program.
set(prefix_stamp ${CMAKE_BINARY_DIR}/wine-prefix.stamp)
add_custom_command(OUTPUT ${prefix_stamp}
                   COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit
                   COMMAND ${CMAKE_COMMAND} -E touch ${prefix_stamp}
                   DEPENDS ${ZELK_WINE_RUN}
                   COMMENT "Creating the Wine prefix ${ZELK_WINE_PREFIX}"
                   VERBATIM)
add_custom_target(zelk_wine_prefix ALL DEPENDS ${prefix_stamp})
