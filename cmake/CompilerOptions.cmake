# Warnings are shown in every build; the presets and CI make them errors through CMake's own
# switch (CMAKE_COMPILE_WARNING_AS_ERROR), so a packager's plain build with another compiler
# version or other flags still succeeds.
include(${CMAKE_CURRENT_LIST_DIR}/Sanitizers.cmake)

# corvane_target(<target>): the project's warning and sanitizer settings.
function(corvane_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion)
  corvane_sanitize(${target})
endfunction()
