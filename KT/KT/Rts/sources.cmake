# Sound devices. The core is portable and part of the framework itself.
target_sources(KT_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KT_Rts.cpp
)
