# The artwork tools run at build time, so a cross build takes them from a
# native build of this tree: KT_HOST_TOOLS_DIR names an existing one (a ci or
# release build folder), otherwise one is made in <build>/host. The native
# module and its bitcheck are the reference the cross-built module's output
# is compared with.
set(KT_HOST_TOOLS_DIR "" CACHE PATH "Native build folder whose artwork tools a cross build runs")
set(KT_HOST_TOOLS artwork:tools/artwork ktembed:tools/artwork ktimg:tools/ktimg)

if(KT_HOST_TOOLS_DIR)
  set(_host_dir ${KT_HOST_TOOLS_DIR})
else()
  include(ExternalProject)
  set(_host_dir ${CMAKE_BINARY_DIR}/host)
  set(_byproducts "")
  set(_targets "")
  foreach(entry ${KT_HOST_TOOLS})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 tool)
    list(GET parts 1 dir)
    list(APPEND _byproducts ${_host_dir}/${dir}/${tool})
    list(APPEND _targets ${tool})
  endforeach()
  list(APPEND _targets bitcheck ventrix_vst ventrix)
  # Run with the build's own environment: the cross toolchain's pkg-config
  # settings stay in this configure step.
  ExternalProject_Add(kt_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_host_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_host_dir} --target ${_targets}
    BUILD_BYPRODUCTS ${_byproducts}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endif()

foreach(entry ${KT_HOST_TOOLS})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 tool)
  list(GET parts 1 dir)
  add_executable(${tool} IMPORTED GLOBAL)
  # Custom commands that run the tool depend on its file, which the host
  # build lists as a byproduct.
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${_host_dir}/${dir}/${tool})
endforeach()

# The references for the output comparisons.
set(KT_HOST_BITCHECK ${_host_dir}/tools/bitcheck/bitcheck)
set(KT_HOST_MODULE ${_host_dir}/plugin/vst/Ventrix.so)
set(KT_HOST_VENTRIX ${_host_dir}/tools/ventrix/ventrix)
