# Install rules, by package component (cmake/Packaging.cmake turns each component into a Debian
# package; `cmake --install` installs all of them):
#   pcore, pui_core, pui  the platform libraries libcorvane-pcore.so.1, -pui-core.so.1, -pui.so.1
#   libdd / libdd_dev     libdd.so.1 / dd/dd.h, dd.pc and the link libdd.so
#   libnetprep / libnetprep_dev
#                         libnetprep.so.1 / netprep/netprep.h, netprep.pc and libnetprep.so
#   ddtool                ddtool, its man page and shell completions
#   devscout              the program, its man page, help page, desktop entry, AppStream
#                         metainfo, icons
#   netprep               netprep-host (with its desktop entry, AppStream metainfo and icons),
#                         netprep-cli (with its shell completions), their man pages and the
#                         wizard's help page
#   simulators            devsim and unitsim with their man pages
# Targets that are not part of the tree (yet) are skipped. The directories come from
# cmake/InstallDirs.cmake.

# Installed in the system's library directory (a Debian package, -DCMAKE_INSTALL_PREFIX=/usr)
# the programs and libraries need no run path; installed elsewhere (any other prefix) programs
# find the project's libraries in ../<libdir> and libraries find each other beside themselves.
# The build tree keeps its own run paths either way.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" corvane_system_libdir)
if(corvane_system_libdir EQUAL -1)
  file(RELATIVE_PATH corvane_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(corvane_program_rpath "$ORIGIN/${corvane_bin_to_lib}")
  set(corvane_library_rpath "$ORIGIN")
else()
  set(corvane_program_rpath "")
  set(corvane_library_rpath "")
endif()

# Every shared library has the SONAME lib<name>.so.<major>; the runtime package carries the
# versioned files, the -dev package (when there is one) the unversioned link.
set(CORVANE_SOVERSION 1)
function(corvane_install_library target component)
  cmake_parse_arguments(L "" "DEV_COMPONENT" "" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${CORVANE_SOVERSION}
                                             INSTALL_RPATH "${corvane_library_rpath}")
  if(L_DEV_COMPONENT)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
                              NAMELINK_COMPONENT ${L_DEV_COMPONENT})
  else()
    # A private library: nothing links it but the project's own programs and libraries.
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
                              NAMELINK_SKIP)
  endif()
endfunction()

function(corvane_install_program target component)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${corvane_program_rpath}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endfunction()

# Man pages are written by hand (packaging/man/<page>.<section>.in); the build fills in the
# version and the source date (SOURCE_DATE_EPOCH, the last commit's date) and compresses them
# reproducibly (gzip -n: no name, no time stamp).
find_program(CORVANE_GZIP gzip REQUIRED)
function(corvane_man_page target section component)
  if(NOT TARGET ${target})
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/packaging/man/${target}.${section}.in)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.${section})
  configure_file(${source} ${page} @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CORVANE_GZIP} -9nf -k ${page}
    DEPENDS ${page}
    COMMENT "Compressing the man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  # The page keeps up with the program: every subcommand and option of its --help is in it
  # (programs with their own command-line parser; the Qt ones have a single option or none).
  if(BUILD_TESTING AND NOT target MATCHES "^(devscout|netprep-host)$")
    add_test(NAME ManPage.${target}
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DPAGE=${source}
                     -P ${PROJECT_SOURCE_DIR}/packaging/man/check_man_page.cmake)
  endif()
endfunction()

# Shell completions (packaging/completions): bash's where bash-completion loads it on first
# use (<datadir>/bash-completion/completions/<program>), zsh's in the vendor directory of its
# function path (<datadir>/zsh/vendor-completions/_<program>). The test completes the
# installed files against the program's own --help. OPTIONS: --globals-follow-command,
# --file-option <option> (see check_completion.sh).
function(corvane_completion target component)
  if(NOT TARGET ${target})
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/packaging/completions)
  install(FILES ${dir}/bash/${target}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ${component})
  install(FILES ${dir}/zsh/_${target}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT ${component})
  if(BUILD_TESTING)
    add_test(NAME Completion.${target}
             COMMAND bash ${dir}/check_completion.sh --program $<TARGET_FILE:${target}>
                     --cmake ${CMAKE_COMMAND} --name ${target} --build-dir ${PROJECT_BINARY_DIR} --component ${component}
                     ${ARGN})
    set_tests_properties(Completion.${target} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# A desktop program's entry, metainfo and icons as its component installs them, validated
# (packaging/check_desktop_entry.cmake).
function(corvane_desktop_test program component metainfo)
  if(BUILD_TESTING)
    add_test(NAME DesktopEntry.${program}
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DPREFIX=${PROJECT_BINARY_DIR}/desktop-check/${program}
                     -DCOMPONENT=${component} -DPROGRAM=${program} -DMETAINFO=${metainfo}
                     -P ${PROJECT_SOURCE_DIR}/packaging/check_desktop_entry.cmake)
  endif()
endfunction()

# pkg-config files locate the prefix from their own place, so the package and
# `cmake --install --prefix` agree.
file(RELATIVE_PATH corvane_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" corvane_pc_to_prefix "${corvane_pc_to_prefix}")
function(corvane_install_pc name component)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${name}.pc.in
                 ${PROJECT_BINARY_DIR}/packaging/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
endfunction()

# The platform layer: one copy per process is a requirement (shared window, event and socket
# tables), so each library is in exactly one package that every program's package depends on.
corvane_install_library(pcore pcore)
corvane_install_library(pui_core pui_core)
corvane_install_library(pui pui)

# The discovery library for other programs: library, public header, pkg-config file.
if(TARGET dd)
  corvane_install_library(dd libdd DEV_COMPONENT libdd_dev)
  install(FILES ${PROJECT_SOURCE_DIR}/discovery/include/dd/dd.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dd COMPONENT libdd_dev)
  corvane_install_pc(dd libdd_dev)
endif()

corvane_install_program(ddtool ddtool)
corvane_man_page(ddtool 1 ddtool)
corvane_completion(ddtool ddtool --globals-follow-command --file-option --password-file)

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
corvane_install_firewall(corvane-discovery firewall)
corvane_install_firewall(corvane-netprep firewall)

# devscout: the program's own folder may install its desktop entry and icons as well; the files
# are the same, and the packages take only the component-tagged copies.
if(TARGET devscout)
  corvane_install_program(devscout devscout)
  corvane_man_page(devscout 1 devscout)
  # The help page in the data directory, where the installed program looks for it.
  install(FILES ${PROJECT_SOURCE_DIR}/devscout/help/devscout.html
          DESTINATION ${CMAKE_INSTALL_DATADIR}/devscout COMPONENT devscout)
  if(EXISTS ${PROJECT_SOURCE_DIR}/devscout/desktop/devscout.desktop)
    install(FILES ${PROJECT_SOURCE_DIR}/devscout/desktop/devscout.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT devscout)
  endif()
  set(corvane_release_date ${CORVANE_SOURCE_DATE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/devscout.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/packaging/com.corvane.devscout.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/com.corvane.devscout.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT devscout)
  foreach(size 16 32 48)
    install(FILES ${PROJECT_SOURCE_DIR}/devscout/resources/pictures/icon/1-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME devscout.png COMPONENT devscout)
  endforeach()
  corvane_desktop_test(devscout devscout com.corvane.devscout.metainfo.xml)
endif()

# netprep: the wizard library (its help page in the data directory, where the installed wizard
# looks for it), its public header for other host programs, the host program that loads it by
# its SONAME, and the command-line form.
if(TARGET netprep)
  corvane_install_library(netprep libnetprep DEV_COMPONENT libnetprep_dev)
  install(FILES ${PROJECT_SOURCE_DIR}/netprep/include/netprep/netprep.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/netprep COMPONENT libnetprep_dev)
  corvane_install_pc(netprep libnetprep_dev)
  install(FILES ${PROJECT_SOURCE_DIR}/netprep/help/netprep.html
          DESTINATION ${CMAKE_INSTALL_DATADIR}/netprep COMPONENT netprep)
endif()
corvane_install_program(netprep-host netprep)
corvane_man_page(netprep-host 1 netprep)
# The wizard's desktop entry, AppStream metainfo and icons (drawn by netprep/tools/artgen.cpp).
if(TARGET netprep-host)
  install(FILES ${PROJECT_SOURCE_DIR}/netprep/desktop/netprep-host.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT netprep)
  set(corvane_release_date ${CORVANE_SOURCE_DATE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/netprep-host.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/packaging/com.corvane.netprep.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/com.corvane.netprep.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT netprep)
  foreach(size 16 32 48)
    install(FILES ${PROJECT_SOURCE_DIR}/netprep/resources/icon/netprep-host-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME netprep-host.png COMPONENT netprep)
  endforeach()
  corvane_desktop_test(netprep-host netprep com.corvane.netprep.metainfo.xml)
endif()
corvane_install_program(netprep-cli netprep)
corvane_man_page(netprep-cli 1 netprep)
corvane_completion(netprep-cli netprep --file-option --file --file-option --plan --file-option --firmware)

corvane_install_program(devsim simulators)
corvane_man_page(devsim 1 simulators)
corvane_install_program(unitsim simulators)
corvane_man_page(unitsim 1 simulators)

# corvane-agent (component agent): the program, its man page and its systemd unit, installed but
# not enabled. The unit's ExecStart names the program under the prefix of the installation
# itself, so it is written at install time. The alert rules, their unit test and the Prometheus
# examples of docs/prometheus go to <datadir>/corvane-agent (/usr/share/corvane-agent), side by
# side as in the tree: the examples name the rules file beside them.
if(TARGET corvane-agent)
  corvane_install_program(corvane-agent agent)
  corvane_man_page(corvane-agent 8 agent)
  corvane_completion(corvane-agent agent --file-option --web.config.file --file-option --state)
  set(corvane_prometheus ${PROJECT_SOURCE_DIR}/docs/prometheus)
  install(FILES ${corvane_prometheus}/corvane-rules.yml ${corvane_prometheus}/corvane-rules.test.yml
                ${corvane_prometheus}/prometheus.yml ${corvane_prometheus}/central-federation.yml
                ${corvane_prometheus}/site-remote-write.yml ${corvane_prometheus}/web-config.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane-agent COMPONENT agent)
  set(corvane_agent_packaging ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging)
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
