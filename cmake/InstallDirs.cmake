# Where an installed tree keeps its files, known before the targets are defined: the programs
# name them at run time (netprep-host loads the wizard library only from the library directory
# when it runs with raised privileges; the wizard finds its help page in the data directory;
# the start-up notices name the installed programs). Debian packages are built with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/hardened-build), which puts the libraries into the
# multiarch directory (lib/x86_64-linux-gnu).
include(GNUInstallDirs)

# Source dates: the last commit's date unless SOURCE_DATE_EPOCH is set, so the man page and
# metainfo dates (and everything else that reads the date) are the same for every build of a
# commit.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    # A new commit (or checkout) configures the tree again, so the date follows it.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE corvane_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS ${corvane_git_dir}/logs/HEAD)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${corvane_git_dir}/logs/HEAD)
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE corvane_commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE corvane_git_status)
    if(corvane_git_status EQUAL 0 AND corvane_commit_epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${corvane_commit_epoch})
    endif()
  endif()
endif()
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
string(TIMESTAMP CORVANE_SOURCE_DATE "%Y-%m-%d" UTC)

# The build tree's run paths are relative ($ORIGIN/../platform/core): they work wherever the
# tree is, and an installed binary, whose run path CMake removes, keeps no trace of the build
# directory's name (not even the length of its path).
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# Build paths stay out of optimised binaries (they would differ between two build directories
# of the same commit, and with them the build ids); debug builds keep them for the debugger.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

configure_file(${PROJECT_SOURCE_DIR}/packaging/install_dirs.h.in
               ${PROJECT_BINARY_DIR}/include/corvane/install_dirs.h @ONLY)
add_library(corvane_install_dirs INTERFACE)
target_include_directories(corvane_install_dirs INTERFACE ${PROJECT_BINARY_DIR}/include)
