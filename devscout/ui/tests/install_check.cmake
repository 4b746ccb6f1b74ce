# Installs the build into a scratch prefix and checks that the program, its two shared
# libraries, the desktop entry and the icons are where a desktop looks for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(f bin/devscout share/applications/devscout.desktop share/devscout/devscout.html
          share/icons/hicolor/16x16/apps/devscout.png share/icons/hicolor/32x32/apps/devscout.png
          share/icons/hicolor/48x48/apps/devscout.png)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB libs "${PREFIX}/lib*/libdd.so*" "${PREFIX}/lib*/*/libdd.so*")
if(NOT libs)
  message(FATAL_ERROR "libdd.so not installed")
endif()
file(READ "${PREFIX}/share/applications/devscout.desktop" entry)
if(NOT entry MATCHES "\nExec=devscout\n" OR NOT entry MATCHES "\nIcon=devscout\n")
  message(FATAL_ERROR "desktop entry does not start devscout with its icon")
endif()
# The installed program finds its libraries: without a display it reaches its own message.
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
                        "${PREFIX}/bin/devscout" RESULT_VARIABLE run ERROR_VARIABLE err)
if(NOT run EQUAL 1 OR NOT err MATCHES "ddtool")
  message(FATAL_ERROR "installed devscout did not start: ${run} ${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
