# The API reference: Doxygen's HTML of the installed headers' /// comments
# (ZELK_INSTALLED_HEADERS), target api-docs, built with everything else and
# installed with the Development component in <docdir>/api. It needs Doxygen
# (Debian's doxygen; scripts/bootstrap package installs it): without it
# there is no api-docs target, and the rest builds as before. A public or
# protected member of a documented class, or a declaration of a documented
# header, without its comment is a warning; with ZELK_WERROR an error.
# Not built for Windows, whose zip ships no headers.
if(WIN32)
  return()
endif()
find_package(Doxygen 1.9)
if(NOT DOXYGEN_FOUND)
  message(STATUS "The API reference is not built: it needs Doxygen "
                 "(scripts/bootstrap package installs it)")
  return()
endif()

# Doxygen reads copies of the headers in one folder, as they are installed,
# with the main page beside them; its warnings name the copy:
# build/<preset>/api/zelk_colorcalibration/engine.h stands for
# platform/tolvik/engine.h.
set(ZELK_API_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/api)
set(input ${ZELK_API_DOCS_OUTPUT}/zelk_colorcalibration)
set(mainpage ${PROJECT_SOURCE_DIR}/docs/api/mainpage.md)
if(ZELK_WERROR)
  set(ZELK_API_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(ZELK_API_DOCS_WARN_AS_ERROR NO)
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${ZELK_API_DOCS_OUTPUT}/Doxyfile @ONLY)

# The stamp is written only when Doxygen succeeded, so that a failed run is
# tried again by the next build; the old pages go first, so that none of a
# removed declaration stays.
set(stamp ${ZELK_API_DOCS_OUTPUT}/html.stamp)
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELK_API_DOCS_OUTPUT}/html ${input}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${input}
  COMMAND ${CMAKE_COMMAND} -E copy ${mainpage} ${ZELK_INSTALLED_HEADERS} ${input}
  COMMAND Doxygen::doxygen ${ZELK_API_DOCS_OUTPUT}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${mainpage} ${ZELK_INSTALLED_HEADERS} ${ZELK_API_DOCS_OUTPUT}/Doxyfile
  COMMENT "Building the API reference with Doxygen ${DOXYGEN_VERSION}"
  VERBATIM)
add_custom_target(api-docs ALL DEPENDS ${stamp})
install(DIRECTORY ${ZELK_API_DOCS_OUTPUT}/html/ DESTINATION ${ZELK_INSTALL_DOCDIR}/api
        COMPONENT Development)
