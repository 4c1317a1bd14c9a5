# Floating point is part of the output: every build must give the same samples.
# No fast-math, no fused multiply-add contraction, SSE2 doubles on 32-bit x86.
set(KELVO_WARNINGS -Wall -Wextra -Werror)
set(KELVO_FP_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  list(APPEND KELVO_FP_FLAGS -msse2 -mfpmath=sse)
endif()

set(KELVO_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=${KELVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELVO_SANITIZE})
endif()

function(kelvo_apply_flags target)
  target_compile_options(${target} PRIVATE ${KELVO_WARNINGS} ${KELVO_FP_FLAGS})
endfunction()
