# Buffers, the sound pipe, the effect base and the effects.
target_sources(KT_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pipe/KT_Buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe/KT_Soundpipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe/KT_Soundpipe_groups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe/KT_Effect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Onepole.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Bapass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Arith.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Ampdet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Dist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/KT_Dist_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Oversam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Deline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Sign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Freqmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Effect_Shift.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Gener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Fourier_Transform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effects/KT_Fourier_Noisegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/KT_Simd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passes/KT_Passes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passes/KT_Pass_input_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passes/KT_Pass_output_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passes/KT_Pass_band_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passes/KT_Pass_band_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passes/KT_Pass_filter_bank.cpp
)
