# Fails unless the shared library LIBRARY defines exactly one dynamic symbol,
# GetVorelModule, undecorated.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
if(NOT exported STREQUAL "GetVorelModule")
  message(FATAL_ERROR "${LIBRARY} exports [${exported}], expected only GetVorelModule")
endif()
message(STATUS "${LIBRARY} exports only GetVorelModule")
