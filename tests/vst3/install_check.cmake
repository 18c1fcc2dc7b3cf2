# Installs the build into a prefix and into a home, as a user would, and
# checks where the bundle's binary lands: PREFIX/lib/vst3 for a prefix,
# ~/.vst3 for a prefix inside the home.
#   cmake -DBUILD_DIR= -DWORK= -DBINARY=Contents/<arch>/<name> -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
foreach(case "prefix;${WORK}/usr;${WORK}/usr/lib/vst3" "home;${WORK}/home/.local;${WORK}/home/.vst3")
  list(GET case 0 name)
  list(GET case 1 prefix)
  list(GET case 2 folder)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/home ${CMAKE_COMMAND} --install ${BUILD_DIR}
                          --prefix ${prefix}
                  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${name} install failed:\n${errors}")
  endif()
  if(NOT EXISTS "${folder}/Ventrix.vst3/${BINARY}")
    message(FATAL_ERROR "the ${name} install has no ${folder}/Ventrix.vst3/${BINARY}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
