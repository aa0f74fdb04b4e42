# What `cmake --install` lays out, the CMake package ZelkColorCalibration of
# the installed tree, and the packages that CPack makes of it: a Debian
# package on Linux, a zip for Windows.
#
# Installed tree (Linux):
#   bin/zelk-host
#   lib/libzelk_colorcalibration.so*, lib/libqor_*.so* (file version, SONAME
#       and link), lib/libqor_loader.a
#   include/zelk_colorcalibration/  the interfaces and the platform libraries'
#       headers for hosts
#   lib/cmake/ZelkColorCalibration/  the CMake package, imported targets Zelk::*
#   share/zelk_colorcalibration/examples/  scenarios and the consumer project
#   share/doc/zelk_colorcalibration/  README.md, CHANGELOG.md, docs/integrating.md,
#       docs/run-history.md, docs/tolerances.md, platform/README.md and what
#       README.md links to,
#       in the source tree's layout; api/, the API reference (cmake/api_docs.cmake)
# The Windows zip holds only what runs: bin/ with zelk-host.exe, the module,
# the platform DLLs and the GCC runtime; the examples; the documents, at its
# top.
#
# The Runtime component is what runs; Development is what a host is built
# against.
set(ZELK_INSTALL_CMAKEDIR lib/cmake/ZelkColorCalibration)
set(ZELK_INSTALL_DATADIR share/${PROJECT_NAME})

# The installed programs find the libraries beside them or in ../lib.
set_target_properties(zelk-host PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
set_target_properties(${ZELK_SHIPPED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zelk-host ${ZELK_SHIPPED_LIBRARIES} qor_interfaces qor_loader
        EXPORT ZelkColorCalibrationTargets
        RUNTIME DESTINATION bin COMPONENT Runtime
        LIBRARY DESTINATION lib COMPONENT Runtime NAMELINK_COMPONENT Runtime
        ARCHIVE DESTINATION lib COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${ZELK_INSTALL_DATADIR}/examples
        COMPONENT Runtime FILES_MATCHING PATTERN "*.jsonl")

if(WIN32)
  install(FILES ${ZELK_GCC_RUNTIME_COPIES} DESTINATION bin COMPONENT Runtime)
  set(ZELK_INSTALL_DOCDIR .)
else()
  set(ZELK_INSTALL_DOCDIR share/doc/${PROJECT_NAME})
endif()

# The documents, each in its folder of the source tree, so that the links
# between them hold where they are installed.
set(ZELK_DOCUMENTS README.md CHANGELOG.md docs/integrating.md docs/run-history.md
                   docs/tolerances.md docs/colour-report.png platform/README.md examples/demo.txt
                   examples/tolerances.json)
foreach(document IN LISTS ZELK_DOCUMENTS)
  get_filename_component(folder ${document} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${document} DESTINATION ${ZELK_INSTALL_DOCDIR}/${folder}
          COMPONENT Runtime)
endforeach()

# The headers that hosts compile against: the interfaces, and what the
# platform libraries offer hosts beyond them; the API reference documents
# them.
set(ZELK_INSTALLED_HEADERS ${PROJECT_SOURCE_DIR}/interfaces/accessor.h
                           ${PROJECT_SOURCE_DIR}/interfaces/active_object.h
                           ${PROJECT_SOURCE_DIR}/interfaces/color_calibration_server_registration.h
                           ${PROJECT_SOURCE_DIR}/interfaces/export.h
                           ${PROJECT_SOURCE_DIR}/interfaces/measurement.h
                           ${PROJECT_SOURCE_DIR}/interfaces/module_framework.h
                           ${PROJECT_SOURCE_DIR}/interfaces/reference.h
                           ${PROJECT_SOURCE_DIR}/interfaces/trace.h
                           ${PROJECT_SOURCE_DIR}/platform/loader/dynamic_library.h
                           ${PROJECT_SOURCE_DIR}/platform/morv/measurement_runtime.h
                           ${PROJECT_SOURCE_DIR}/platform/tesk/active_object_runtime.h
                           ${PROJECT_SOURCE_DIR}/platform/tolvik/engine.h
                           ${PROJECT_SOURCE_DIR}/platform/yunt/trace_runtime.h)
install(FILES ${ZELK_INSTALLED_HEADERS} DESTINATION ${ZELK_INSTALL_INCLUDEDIR}
        COMPONENT Development)
include(cmake/api_docs.cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tests/package/consumer/
        DESTINATION ${ZELK_INSTALL_DATADIR}/examples/consumer COMPONENT Development)

# The CMake package: find_package(ZelkColorCalibration CONFIG). Every path in
# it is relative to the installed tree.
include(CMakePackageConfigHelpers)
install(EXPORT ZelkColorCalibrationTargets NAMESPACE Zelk:: DESTINATION ${ZELK_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/ZelkColorCalibrationConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/ZelkColorCalibrationConfig.cmake
                              INSTALL_DESTINATION ${ZELK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZelkColorCalibrationConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZelkColorCalibrationConfig.cmake
              ${CMAKE_BINARY_DIR}/package/ZelkColorCalibrationConfigVersion.cmake
        DESTINATION ${ZELK_INSTALL_CMAKEDIR} COMPONENT Development)

include(cmake/package/cpack.cmake)
