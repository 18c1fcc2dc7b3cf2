# Project-wide compile settings. Every target rounds floats alike: no fused
# multiply-add contraction, and SSE2 math on 32-bit x86.
add_compile_options(-ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()
if(MINGW)
  # Hosts built with other compilers keep the stack 4-byte aligned; SSE
  # spills need 16.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_options(-mstackrealign)
  else()
    # The 64-bit ABI keeps only the low 128 bits of xmm6-15 across a call.
    # GCC's redundant-extension pass ignores that: it moves a widening
    # (a 128-bit value kept across a call, sign-extended to 256 bits after
    # it) before the call, whose vzeroupper (or the callee) then clears the
    # upper half.
    add_compile_options(-fno-ree)
  endif()
  # The framework's marked interface is what its DLLs export. M_PI and its
  # kin, which glibc gives in strict C++ too.
  add_compile_definitions(KT_SHARED_BUILD _USE_MATH_DEFINES)
  # Only Windows system DLLs at run time: the C++ runtime, libgcc and
  # winpthread are linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
# __FILE__ relative to the source root: error boxes name units, not build paths.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

set(KT_WARNINGS -Wall -Wextra -Wpedantic)
if(KT_WERROR)
  list(APPEND KT_WARNINGS -Werror)
  # GCC 12 at -O3 warns falsely inside libstdc++'s string copies.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND KT_WARNINGS -Wno-error=restrict -Wno-error=stringop-overflow)
  endif()
endif()

if(KT_SANITIZE)
  add_compile_options(-fsanitize=${KT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KT_SANITIZE})
endif()

# Fuzz builds instrument the whole framework for coverage, not only the
# fuzz targets.
if(KT_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# kt_target_defaults(<target>): warnings for code of our own.
function(kt_target_defaults target)
  target_compile_options(${target} PRIVATE ${KT_WARNINGS})
endfunction()
