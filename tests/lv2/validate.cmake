# Validates the bundle's descriptions against LV2's own vocabularies
# (Debian's lv2-dev and sordi): lv2_validate, and sord_validate with every
# vocabulary bundle installed.
#   cmake -DBUNDLE=<Ventrix.lv2> -P validate.cmake
cmake_minimum_required(VERSION 3.25)
find_program(LV2_VALIDATE lv2_validate)
find_program(SORD_VALIDATE sord_validate)
if(NOT LV2_VALIDATE OR NOT SORD_VALIDATE)
  message("skipped: lv2_validate or sord_validate is not installed (apt-get install lv2-dev sordi)")
  cmake_language(EXIT 77)
endif()
file(GLOB ours ${BUNDLE}/*.ttl)
list(LENGTH ours count)
if(count LESS 3)
  message(FATAL_ERROR "the bundle ${BUNDLE} lacks its descriptions")
endif()

function(validate)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REGEX MATCH "Found [0-9]+ errors" summary "${out}${err}")
  if(NOT rc EQUAL 0 OR NOT summary STREQUAL "Found 0 errors")
    message(FATAL_ERROR "${ARGV0} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${ARGV0}: ${summary}")
endfunction()

validate(${LV2_VALIDATE} ${ours})

# Vocabulary bundles are those whose manifest declares an
# lv2:Specification; plug-in bundles beside them are none.
file(GLOB manifests /usr/lib/lv2/*.lv2/manifest.ttl)
set(vocabularies "")
foreach(manifest ${manifests})
  file(READ ${manifest} text)
  if(text MATCHES "lv2:Specification|owl:Ontology")
    get_filename_component(dir ${manifest} DIRECTORY)
    file(GLOB files ${dir}/*.ttl)
    list(APPEND vocabularies ${files})
  endif()
endforeach()
validate(${SORD_VALIDATE} ${vocabularies} ${ours})
