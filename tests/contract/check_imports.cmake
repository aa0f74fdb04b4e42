# Fails unless every platform symbol (a C++ name in namespace qor) that the
# shared library LIBRARY imports is listed in ALLOWED, one name a line ("#"
# starts a comment line). A Windows DLL's import table is read with OBJDUMP,
# an ELF library's undefined dynamic symbols with NM.
#
#   cmake -DLIBRARY=lib -DALLOWED=list (-DNM=nm | -DOBJDUMP=objdump) -P check_imports.cmake

cmake_minimum_required(VERSION 3.25)
set(platform_symbol "^_Z.*3qor")

# The names in the import tables of `objdump -p`: after each "DLL Name:"
# line, one "\t<hint>\t<ordinal>  <name>" line per import, up to a blank line.
function(dll_imports library result)
  execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} failed on ${library}")
  endif()
  string(REGEX MATCHALL "\tDLL Name: [^\n]*\n[^\n]*\n(\t[^\n]+\n)*" tables "${listing}")
  set(names "")
  foreach(table IN LISTS tables)
    string(REGEX MATCHALL "\n\t[ 0-9a-f]+\t? *[0-9]+ +[^\n ]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^.* " "" name "${entry}")
      list(APPEND names "${name}")
    endforeach()
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

file(STRINGS ${ALLOWED} allowed REGEX "^[^#]")
if(DEFINED OBJDUMP)
  dll_imports(${LIBRARY} imported)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/../support/dynamic_symbols.cmake)
  elf_dynamic_symbols(${LIBRARY} --undefined-only imported)
endif()
set(platform_imports "")
set(unexpected "")
foreach(name IN LISTS imported)
  if(name MATCHES "${platform_symbol}")
    list(APPEND platform_imports ${name})
    if(NOT name IN_LIST allowed)
      list(APPEND unexpected ${name})
    endif()
  endif()
endforeach()
if(NOT platform_imports)
  message(FATAL_ERROR "${LIBRARY} imports no platform symbol: the listing was not read")
endif()
if(unexpected)
  list(JOIN unexpected "\n  " unexpected)
  message(FATAL_ERROR "${LIBRARY} imports platform symbols that the controller's interface "
                      "declarations do not give (not in ${ALLOWED}):\n  ${unexpected}")
endif()
list(LENGTH platform_imports count)
message(STATUS "${LIBRARY}: each of its ${count} platform imports is in ${ALLOWED}")
