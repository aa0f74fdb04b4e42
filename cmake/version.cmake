# zelk_version(TARGET DESCRIPTION): the project's one version on TARGET. A
# shared library gets it as its file version (libqor_yunt.so.1.0.0, with
# the links libqor_yunt.so.1, its SONAME, and libqor_yunt.so); on Windows
# every DLL and EXE carries it in a version resource, with DESCRIPTION as its
# FileDescription.
function(zelk_version target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  if(WIN32)
    zelk_version_resource(${target} "${description}" ${type})
  endif()
endfunction()

# The version resource of TARGET, compiled by windres from
# cmake/package/version.rc.in.
function(zelk_version_resource target description type)
  if(type STREQUAL "EXECUTABLE")
    set(ZELK_FILE_TYPE VFT_APP)
    set(ZELK_ORIGINAL_FILENAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(ZELK_FILE_TYPE VFT_DLL)
    set(ZELK_ORIGINAL_FILENAME ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(ZELK_FILE_DESCRIPTION "${description}")
  set(ZELK_VERSION_NUMBERS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/version.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()
