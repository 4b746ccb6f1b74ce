# <build dir>/programs.txt: where each program of this build lands, one "NAME=PATH" line each
# (full paths), written when the build is configured. The scripts read it (corvane_program in
# scripts/common.sh) instead of knowing the build tree's layout, so a program that moves to
# another folder moves for them too. Programs that this configuration does not build (the Qt ones
# without CORVANE_GUI) have no line.
set(_corvane_programs devscout netprep-host netprep-cli ddtool devsim unitsim labrun corvane-agent)
set(_corvane_program_lines
    "# Written by CMake (cmake/Programs.cmake): NAME=PATH of each program of this build.\n")
foreach(_program IN LISTS _corvane_programs)
  if(TARGET ${_program})
    string(APPEND _corvane_program_lines "${_program}=$<TARGET_FILE:${_program}>\n")
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${_corvane_program_lines}")
