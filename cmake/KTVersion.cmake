# The project's version as a header (plugin/app/KT_App_version.h) for every
# target that links ventrix_version.
if(PROJECT_VERSION_MINOR GREATER 9 OR PROJECT_VERSION_PATCH GREATER 99)
  message(FATAL_ERROR "version ${PROJECT_VERSION}: the hosts' number major*1000+minor*100+patch needs minor < 10 and patch < 100")
endif()
math(EXPR VENTRIX_VERSION_CODE "${PROJECT_VERSION_MAJOR} * 1000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/KT_App_version.h.in
               ${PROJECT_BINARY_DIR}/generated/plugin/app/KT_App_version.h @ONLY)
add_library(ventrix_version INTERFACE)
target_include_directories(ventrix_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
