# Window, widgets and file dialog. The portable units first; the platform
# layer (text rendering, file chooser, the system window) is chosen here.
target_sources(KT_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KT_Glyphs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Win_Image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Win_System.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Wid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Butt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Knob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Pal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Text.cpp
)
if(WIN32)
  target_sources(KT_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Text_Win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KT_Dlg_File_Win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KT_Win_Win32.cpp
  )
  target_link_libraries(KT_objects PUBLIC user32 gdi32 comdlg32)
  set_property(GLOBAL APPEND PROPERTY KT_PC_LIBS user32 gdi32 comdlg32)
else()
  pkg_check_modules(KT_GUI_DEPS REQUIRED IMPORTED_TARGET freetype2 fontconfig x11)
  target_sources(KT_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/KT_Wid_Text_ft.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KT_Dlg_File_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KT_Win_X11.cpp
  )
  find_package(Threads REQUIRED)
  target_link_libraries(KT_objects PUBLIC Threads::Threads)
  target_link_libraries(KT_objects PUBLIC PkgConfig::KT_GUI_DEPS)
  set_property(GLOBAL APPEND PROPERTY KT_PC_REQUIRES freetype2 fontconfig x11)
  set_property(GLOBAL APPEND PROPERTY KT_PC_LIBS pthread)
endif()
