# quorin_glob(<var> <dir> [EXCLUDE <regex>...]): every .cpp below <dir>.
function(quorin_glob var dir)
  cmake_parse_arguments(G "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(rx IN LISTS G_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "${rx}")
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
