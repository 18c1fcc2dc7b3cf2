# Qtractor's plug-in scanner reads "CLAP:PATH" lines and prints one line per
# plug-in it found: CLAP|name|ins:outs|midi ins:outs|params:outputs|flags|path|index|id.
# The module must show up with one input, two outputs, its parameters (as
# many as the VST 2 module of the same build reports to `ventrix info`) and
# its editor.
#   cmake -DSCANNER= -DMODULE= -DINFO= -DVST= -DWORK= -P qtractor_scan.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SCANNER OR NOT EXISTS "${SCANNER}")
  message(FATAL_ERROR "qtractor_plugin_scan not found: install qtractor (scripts/packages.txt)")
endif()
execute_process(COMMAND "${INFO}" --plugin "${VST}" info OUTPUT_VARIABLE info RESULT_VARIABLE rc TIMEOUT 60)
string(REGEX MATCH "parameters +([0-9]+)" found "${info}")
if(NOT rc EQUAL 0 OR NOT found)
  message(FATAL_ERROR "ventrix info told no parameter count (${rc}):\n${info}")
endif()
set(PARAMS "${CMAKE_MATCH_1}")
file(WRITE "${WORK}/qtractor_scan.in" "CLAP:${MODULE}\n")
execute_process(COMMAND "${SCANNER}" INPUT_FILE "${WORK}/qtractor_scan.in"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
message(STATUS "qtractor_plugin_scan printed:\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the scanner failed (${rc}): ${err}")
endif()
string(REGEX MATCH "CLAP\\|Ventrix\\|1:2\\|0:0\\|${PARAMS}:0\\|[^|\n]*\\|[^\n]*" line "${out}")
if(NOT line)
  message(FATAL_ERROR "the scanner did not report Ventrix with 1 input, 2 outputs and ${PARAMS} parameters")
endif()
string(REPLACE "|" ";" fields "${line}")
list(GET fields 5 flags)
list(GET fields 6 path)
string(REPLACE "," ";" flags "${flags}")
if(NOT "GUI" IN_LIST flags)
  message(FATAL_ERROR "the scanner saw no editor (flags: ${flags})")
endif()
if(NOT path STREQUAL MODULE)
  message(FATAL_ERROR "the scanner reported ${path}, not ${MODULE}")
endif()
