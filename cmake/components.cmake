# Where the installed tree keeps the headers of the interfaces and of the
# platform libraries, all in one folder.
set(ZELK_INSTALL_INCLUDEDIR include/zelk_colorcalibration)

# The platform interfaces, as a target to link against.
add_library(qor_interfaces INTERFACE)
target_include_directories(qor_interfaces INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/interfaces> $<INSTALL_INTERFACE:${ZELK_INSTALL_INCLUDEDIR}>)

# qor_component(TARGET TAG ID [PUBLIC|PRIVATE]): the trace tag and component
# number with which TARGET's sources write trace lines and fatal reports.
function(qor_component target tag id scope)
  target_compile_definitions(${target} ${scope} QOR_COMPONENT_TAG="${tag}" QOR_COMPONENT_ID=${id})
endfunction()

# qor_platform_library(NAME TAG ID SOURCES...): one platform library, built
# as a shared library named qor_NAME that exports what its headers mark with
# QOR_<NAME>_API. Its folder's headers are public. It stays loaded once
# loaded (qor_keep_loaded) and carries the project's version.
function(qor_platform_library name tag id)
  set(target qor_${name})
  add_library(${target} SHARED ${ARGN})
  string(TOUPPER ${name} upper)
  target_compile_definitions(${target} PRIVATE QOR_BUILDING_${upper})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
  target_link_libraries(${target} PRIVATE qor_platform_support)
  target_link_libraries(${target} PUBLIC qor_interfaces)
  qor_component(${target} ${tag} ${id} PRIVATE)
  # The library's process-wide state outlives every module, and on Windows,
  # where its threads are not joined but end on their own, their code has to
  # stay when the module's unloading takes the library's last user.
  qor_keep_loaded(${target})
  zelk_version(${target} "Platform library ${target}")
endfunction()

# qor_keep_loaded(TARGET): TARGET, a shared library with process-wide state
# that must outlive every module, stays loaded once loaded, also when the
# module that brought it in is unloaded again.
function(qor_keep_loaded target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows/keep_loaded.cpp)
  elseif(NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  endif()
endfunction()
