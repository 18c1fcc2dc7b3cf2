# What every plug-in format's module needs of the build.

# On Linux a module's own references bind to its own definitions and only
# the names of its export map are shown; it must leave nothing undefined
# (clang's sanitizer runtimes live in the executable, not in modules).
function(kt_plugin_exports target map)
  if(WIN32 OR APPLE)
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${map})
  if(NOT (KT_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Installs `what` (a file or a bundle folder) where hosts look for the
# format's plug-ins: ~/.FOLDER for an install into the user's home,
# <prefix>/lib/FOLDER otherwise, or the folder the cache variable names;
# `subdir` goes below it (a bundle's platform folder).
function(kt_install_plugin what folder variable subdir)
  set(${variable} "" CACHE PATH "Folder for the installed plug-in (default: ~/.${folder} or <prefix>/lib/${folder})")
  install(CODE "
    set(_dir \"${${variable}}\")
    if(NOT _dir)
      string(FIND \"\${CMAKE_INSTALL_PREFIX}/\" \"\$ENV{HOME}/\" _at)
      if(NOT \"\$ENV{HOME}\" STREQUAL \"\" AND _at EQUAL 0)
        set(_dir \"\$ENV{HOME}/.${folder}\")
      else()
        set(_dir \"\${CMAKE_INSTALL_PREFIX}/lib/${folder}\")
      endif()
    endif()
    file(INSTALL \"${what}\" DESTINATION \"\${_dir}${subdir}\")
  ")
endfunction()
