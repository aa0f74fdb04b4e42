# Fails unless the shared library LIBRARY exports exactly one symbol,
# GetVorelModule, undecorated. A Windows DLL's export table is read with
# OBJDUMP, an ELF library's dynamic symbols with NM.

# The names in the "[Ordinal/Name Pointer] Table" of `objdump -p`, one
# "\t[   0] name" line each, up to the blank line that ends the table.
function(dll_exports library result)
  execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} failed on ${library}")
  endif()
  set(names "")
  string(FIND "${listing}" "[Ordinal/Name Pointer] Table\n" start)
  if(start GREATER_EQUAL 0)
    string(SUBSTRING "${listing}" ${start} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]*" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${entry}")
      list(APPEND names "${name}")
    endforeach()
  endif()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

if(DEFINED OBJDUMP)
  dll_exports(${LIBRARY} exported)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/../support/dynamic_symbols.cmake)
  elf_dynamic_symbols(${LIBRARY} --defined-only exported)
endif()
if(NOT exported STREQUAL "GetVorelModule")
  message(FATAL_ERROR "${LIBRARY} exports [${exported}], expected only GetVorelModule")
endif()
message(STATUS "${LIBRARY} exports only GetVorelModule")
