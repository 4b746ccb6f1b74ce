# The sanitizer builds (presets asan and tsan): corvane_sanitize(<target>) adds the flags that
# CORVANE_SANITIZE or CORVANE_TSAN ask for. corvane_target() calls it for every target.
option(CORVANE_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
option(CORVANE_TSAN "Build with the thread sanitizer" OFF)
if(CORVANE_TSAN AND CORVANE_SANITIZE)
  message(FATAL_ERROR "CORVANE_TSAN and CORVANE_SANITIZE cannot be combined")
endif()

function(corvane_sanitize target)
  if(CORVANE_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
