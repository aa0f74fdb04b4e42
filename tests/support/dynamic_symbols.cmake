# elf_dynamic_symbols(LIBRARY SELECTION RESULT): the names of the dynamic
# symbols of the ELF library LIBRARY that `${NM} -D SELECTION` lists
# (SELECTION: --defined-only or --undefined-only), without their version
# suffixes. For the -P scripts that check a library's symbol tables.
function(elf_dynamic_symbols library selection result)
  execute_process(COMMAND ${NM} -D ${selection} ${library}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()
