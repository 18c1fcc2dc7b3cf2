# A Windows module as its hosts see it: it imports from Windows system DLLs
# only (the C++ runtime, libgcc and winpthread are linked in) and exports
# every name of EXPORTS (separated by commas).
#   cmake -DOBJDUMP= -DMODULE= -DEXPORTS=a,b -P dll_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()

set(system_dlls kernel32.dll user32.dll gdi32.dll comdlg32.dll winmm.dll advapi32.dll ole32.dll
                oleaut32.dll shell32.dll msimg32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${MODULE}")
endif()
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${MODULE} imports ${dll}, which is not a Windows system DLL")
  endif()
endforeach()

string(REPLACE "," ";" exports "${EXPORTS}")
if(NOT exports)
  message(FATAL_ERROR "no exports to look for")
endif()
foreach(name ${exports})
  if(NOT dump MATCHES "\\] ${name}\n")
    message(FATAL_ERROR "${MODULE} does not export ${name}")
  endif()
endforeach()
