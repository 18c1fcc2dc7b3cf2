# Sound devices. The core is portable and part of the framework itself; the
# Linux back-ends form a library of their own, so that only programs that
# drive a sound card link the sound libraries.
target_sources(KT_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KT_Rts.cpp
)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(KT_RTS_JACK REQUIRED IMPORTED_TARGET jack)
  pkg_check_modules(KT_RTS_ALSA REQUIRED IMPORTED_TARGET alsa)
  find_package(Threads REQUIRED)
  add_library(KT_rts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/KT_Rts_Jack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KT_Rts_Alsa.cpp
  )
  target_link_libraries(KT_rts PUBLIC KT_static PkgConfig::KT_RTS_JACK PkgConfig::KT_RTS_ALSA Threads::Threads)
  kt_target_defaults(KT_rts)
  add_library(KT::rts ALIAS KT_rts)
  install(TARGETS KT_rts ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # pkg-config --libs KT_rts: the back-ends, the framework and the sound libraries.
  file(RELATIVE_PATH KT_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/KT_rts.pc.in ${CMAKE_CURRENT_BINARY_DIR}/KT_rts.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KT_rts.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
# The Windows back-ends are part of the framework's DLL, which exports them;
# they need only system libraries.
if(WIN32)
  target_sources(KT_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/KT_Rts_Win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Asio/KT_Asio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Asio/KT_Rts_Asio.cpp
  )
  target_link_libraries(KT_objects PUBLIC winmm ole32)
  set_property(GLOBAL APPEND PROPERTY KT_PC_LIBS winmm ole32)
endif()
