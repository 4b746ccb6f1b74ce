# Install rules, by package component (cmake/Packaging.cmake turns each component into a Debian
# package; `cmake --install` installs all of them):
#   platform   libcorvane-pcore.so, libcorvane-pui-core.so, libcorvane-pui.so
#   libdd      libdd.so, dd/dd.h, dd.pc
#   ddtool     ddtool and its man page
#   devscout   the program, its desktop entry, AppStream metainfo and hicolor icons
#   libnetprep libnetprep.so with its help page, netprep-host, netprep-cli
#   simulators devsim and unitsim with their man pages
# Targets that are not part of the tree (yet) are skipped.
include(GNUInstallDirs)

# Programs find the project's libraries in ../<libdir>, libraries find each other beside
# themselves; both hold for any prefix, and for /usr they are the standard directory anyway.
set(corvane_program_rpath "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

function(corvane_install_library target component)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
                              NAMELINK_COMPONENT ${component})
  endif()
endfunction()

function(corvane_install_program target component)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${corvane_program_rpath}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endfunction()

# Man pages from the programs' own --help texts (help2man). A build without help2man still
# succeeds; it only leaves the pages out and says so.
find_program(CORVANE_HELP2MAN help2man)
if(NOT CORVANE_HELP2MAN)
  message(WARNING "help2man not found: the man pages are not built (scripts/deps installs it)")
endif()
function(corvane_man_page target component description)
  if(NOT TARGET ${target} OR NOT CORVANE_HELP2MAN)
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${CORVANE_HELP2MAN} --no-info --no-discard-stderr --name=${description}
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# The platform layer: one copy per process is a requirement (shared window, event and socket
# tables), so it is one package that every program's package depends on.
corvane_install_library(pcore platform)
corvane_install_library(pui_core platform)
corvane_install_library(pui platform)

# The discovery library for other programs: library, public header, pkg-config file. The .pc
# file locates the prefix from its own place, so the package and `cmake --install --prefix`
# agree.
if(TARGET dd)
  corvane_install_library(dd libdd)
  install(FILES ${PROJECT_SOURCE_DIR}/discovery/include/dd/dd.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dd COMPONENT libdd)
  file(RELATIVE_PATH corvane_pc_to_prefix
       /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" corvane_pc_to_prefix "${corvane_pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/dd.pc.in ${PROJECT_BINARY_DIR}/packaging/dd.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/dd.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libdd)
endif()

corvane_install_program(ddtool ddtool)
corvane_man_page(ddtool ddtool "Corvane device discovery from the command line")

# Firewall definitions that admit the discovery replies and the unit set-up (BOOTP, TFTP),
# installed where firewalld and ufw look for them and enabled by nobody but the admin
# (packaging/firewall/nftables.txt gives the same rules for nftables). firewalld reads
# <prefix>/lib/firewalld/services (/usr/lib/... for the packages); ufw reads only
# /etc/ufw/applications.d, which is <prefix>/../etc for the prefix /usr and <prefix>/etc for
# any other, decided at install time since the packages install with a prefix of their own
# (file(INSTALL) adds DESTDIR itself).
function(corvane_install_firewall name component)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/firewall/firewalld/${name}.xml
          DESTINATION lib/firewalld/services COMPONENT ${component})
  set(profile ${PROJECT_SOURCE_DIR}/packaging/firewall/ufw/${name})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/*$\")
      set(corvane_ufw_dir \"\${CMAKE_INSTALL_PREFIX}/../etc/ufw/applications.d\")
    else()
      set(corvane_ufw_dir \"\${CMAKE_INSTALL_PREFIX}/etc/ufw/applications.d\")
    endif()
    file(INSTALL DESTINATION \"\${corvane_ufw_dir}\" TYPE FILE FILES \"${profile}\")
  " COMPONENT ${component})
endfunction()
if(TARGET ddtool)
  corvane_install_firewall(corvane-discovery ddtool)
endif()
if(TARGET netprep-cli OR TARGET netprep)
  corvane_install_firewall(corvane-netprep libnetprep)
endif()

# devscout: the program's own folder may install its desktop entry and icons as well; the files
# are the same, and the packages take only the component-tagged copies.
if(TARGET devscout)
  corvane_install_program(devscout devscout)
  if(EXISTS ${PROJECT_SOURCE_DIR}/devscout/desktop/devscout.desktop)
    install(FILES ${PROJECT_SOURCE_DIR}/devscout/desktop/devscout.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT devscout)
  endif()
  string(TIMESTAMP corvane_release_date "%Y-%m-%d" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/devscout.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/packaging/com.corvane.devscout.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/com.corvane.devscout.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT devscout)
  foreach(size 16 32 48)
    install(FILES ${PROJECT_SOURCE_DIR}/devscout/resources/pictures/icon/1-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME devscout.png COMPONENT devscout)
  endforeach()
endif()

# netprep: the wizard library with its help page beside it (where the wizard looks for it), the
# host program that loads it by name, and the command-line form.
if(TARGET netprep)
  corvane_install_library(netprep libnetprep)
  install(FILES ${PROJECT_SOURCE_DIR}/netprep/help/netprep.html
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libnetprep)
endif()
corvane_install_program(netprep-host libnetprep)
corvane_install_program(netprep-cli libnetprep)
corvane_man_page(netprep-cli libnetprep "Lanyx unit set-up (BOOTP, TFTP, reset) from the command line")

corvane_install_program(devsim simulators)
corvane_man_page(devsim simulators "simulated Corvane devices for the discovery protocol")
corvane_install_program(unitsim simulators)
corvane_man_page(unitsim simulators "simulated Lanyx unit for the set-up protocols")

# corvane-agent (component agent): the program, its man page (section 8, help2man from --help
# with the sections of packaging/corvane-agent.h2m) and its systemd unit, installed but not
# enabled. The unit's ExecStart names the program under the prefix of the installation itself,
# so it is written at install time.
if(TARGET corvane-agent)
  corvane_install_program(corvane-agent agent)
  set(corvane_agent_packaging ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging)
  if(CORVANE_HELP2MAN)
    set(page ${PROJECT_BINARY_DIR}/man/corvane-agent.8)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CORVANE_HELP2MAN} --no-info --no-discard-stderr --section=8
              --name=Corvane\ device\ inventory\ for\ Prometheus
              --include=${corvane_agent_packaging}/corvane-agent.h2m
              --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:corvane-agent>
      DEPENDS corvane-agent ${corvane_agent_packaging}/corvane-agent.h2m
      COMMENT "Man page of corvane-agent"
      VERBATIM)
    add_custom_target(corvane-agent_man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT agent)
  endif()
  install(CODE "
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(READ \"${corvane_agent_packaging}/corvane-agent.service.in\" unit)
    string(REPLACE \"@BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" unit \"\${unit}\")
    message(STATUS \"Installing: \${unit_dir}/corvane-agent.service\")
    file(MAKE_DIRECTORY \"\${unit_dir}\")
    file(WRITE \"\${unit_dir}/corvane-agent.service\" \"\${unit}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_dir}/corvane-agent.service\")
  " COMPONENT agent)
endif()
