# Pictures, blending and the two image formats (KTIF pictures, KTVF strips).
target_sources(KT_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Vid.cpp
)
if(WIN32)
  target_sources(KT_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Win32.cpp)
endif()
