add_compile_options(-Wall -Wextra -Wpedantic)
if(ZELK_WERROR)
  add_compile_options(-Werror)
endif()
# Trace lines name source files relative to the project's root.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
