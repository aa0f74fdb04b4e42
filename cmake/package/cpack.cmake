# The packages that `cpack` makes in the build folder: on Linux a Debian
# package of the whole installed tree (prefix /usr), its dependencies found by
# dpkg-shlibdeps; for Windows a zip of the Runtime component, one folder that
# runs as it is unpacked.
set(CPACK_PACKAGE_NAME zelk-colorcalibration)
set(CPACK_PACKAGE_VENDOR "ZELK project")
set(CPACK_PACKAGE_CONTACT "ZELK color calibration team <zelk-colorcalibration@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Color calibration module of a printer controller, its platform libraries and zelk-host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
