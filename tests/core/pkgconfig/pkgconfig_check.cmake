# Installs the build into a scratch prefix, then builds and runs a program
# with nothing but the flags its pkg-config files give.
#   cmake -DBUILD= -DPREFIX= -DSOURCE= -DCXX= -DMODULES= [-DSTATIC=ON] [-DEMULATOR=] -P pkgconfig_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed (${rc})")
endif()
# The installed files only, and the system's for the modules they require.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
if(STATIC)
  # A cross build: nothing of the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/lib/pkgconfig)
endif()
separate_arguments(modules UNIX_COMMAND "${MODULES}")
execute_process(COMMAND pkg-config --static --cflags --libs ${modules}
                OUTPUT_VARIABLE flags ERROR_VARIABLE errors RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config ${MODULES} failed: ${errors}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(program ${PREFIX}/uses_kt${SUFFIX})
set(link "")
if(STATIC)
  set(link -static)
endif()
execute_process(COMMAND ${CXX} -std=c++20 ${SOURCE} -o ${program} ${link} ${flags}
                OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building with '${flags}' failed:\n${errors}")
endif()
set(ENV{LD_LIBRARY_PATH} ${PREFIX}/lib)
execute_process(COMMAND ${EMULATOR} ${program} OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE rc)
string(REPLACE "\r" "" out "${out}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL "ok\n")
  message(FATAL_ERROR "the program built with '${flags}' failed (${rc}): ${out}${errors}")
endif()
file(REMOVE_RECURSE ${PREFIX})
