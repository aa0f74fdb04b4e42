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
# The Windows zip holds only what runs: bin/ with zelk-host.exe, the module,
# the platform DLLs and the GCC runtime; the examples; the README.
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
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT Runtime)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/${PROJECT_NAME}
          COMPONENT Runtime)
endif()

# The headers that hosts compile against: the interfaces, and what the
# platform libraries offer hosts beyond them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/interfaces/ DESTINATION ${ZELK_INSTALL_INCLUDEDIR}
        COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/platform/loader/dynamic_library.h
              ${PROJECT_SOURCE_DIR}/platform/morv/measurement_runtime.h
              ${PROJECT_SOURCE_DIR}/platform/tesk/active_object_runtime.h
              ${PROJECT_SOURCE_DIR}/platform/tolvik/engine.h
              ${PROJECT_SOURCE_DIR}/platform/yunt/trace_runtime.h
        DESTINATION ${ZELK_INSTALL_INCLUDEDIR} COMPONENT Development)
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
