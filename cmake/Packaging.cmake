# Debian packages, one per install component of cmake/Install.cmake:
#   cmake -S . -B <dir> -DCMAKE_INSTALL_PREFIX=/usr ... && cmake --build <dir>
#   (cd <dir> && cpack -G DEB)                                 -> <dir>/packages/*.deb
# (scripts/hardened-build configures a tree that way.) Library dependencies on the system (Qt,
# C++ runtime) come from dpkg-shlibdeps; those between our own packages are written out below.
# Each package is one corvane_package() call at the end of this file: a new program adds its
# install rules with a component of its own in cmake/Install.cmake and one call here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-tools)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane tools maintainers <tools@corvane.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Library packages carry a shlibs file (lib<name> <major> <package> (>= <version>)).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Packages depend on the exact version of the ones of ours they name.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps looks up our own libraries in the build tree; the packages that carry them
# are named in the Depends fields.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(lib pcore pui_core pui dd netprep)
  if(TARGET ${lib})
    get_target_property(dir ${lib} LIBRARY_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${lib} BINARY_DIR)
    endif()
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
  endif()
endforeach()

# cpack reads this file: it refuses a tree not configured for /usr, makes the packages' time
# stamps the source date (reproducible packages), and afterwards replaces CPack's ldconfig calls
# in the library packages' maintainer scripts by the ldconfig trigger and simplifies the
# relation fields (packaging/deb-finish.cmake).
set(corvane_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack-project.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-finish.cmake)
# dpkg-shlibdeps takes our own libraries' relations from this build, never from packages
# installed on the build host (packaging/deb-shlibs.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-shlibs.cmake)
# scripts/deb-compare, which scripts/package-check runs on cpack's and dpkg-buildpackage's
# packages (debian/), on small packages of the test's own.
if(BUILD_TESTING)
  add_test(NAME Packaging.DebCompare
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/deb_compare_test.sh ${PROJECT_SOURCE_DIR})
endif()

# Every package's /usr/share/doc/<package>: the copyright file and the changelog (compressed
# without name or time stamp, so that two builds give the same bytes).
set(corvane_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${corvane_changelog}
  COMMAND ${CORVANE_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
          > ${corvane_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(corvane_changelog ALL DEPENDS ${corvane_changelog})

set(corvane_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_COMPONENTS_ALL "")

# corvane_package(<component> NAME <package> SUMMARY <line> DESCRIPTION <text>
#                 [SECTION <section>] [ARCHITECTURE all] [LIBRARY] [DEPENDS <components>...]
#                 [DEBIAN_DEPENDS <"package (relation)">...] [CONTROL <files>...] [IF <target>])
# One Debian package from one install component. LIBRARY: a runtime library package (ldconfig
# trigger). DESCRIPTION is the extended description (one paragraph without semicolons, which
# CMake takes for list separators); its lines are wrapped at 72 characters.
# A file packaging/debian/<package>.lintian-overrides is installed as the package's overrides.
# IF: the package exists only when that target does.
# DEPENDS names components declared before or after this call: they are resolved once every
# package is declared (corvane_package_depends), so the order of the calls does not matter.
function(corvane_package component)
  cmake_parse_arguments(P "LIBRARY" "NAME;SUMMARY;DESCRIPTION;SECTION;ARCHITECTURE;IF"
                        "DEPENDS;DEBIAN_DEPENDS;CONTROL" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY CORVANE_DECLARED_COMPONENTS ${component})
  if(P_IF AND NOT TARGET ${P_IF})
    return()
  endif()
  set_property(GLOBAL PROPERTY CORVANE_COMPONENT_${component}_DEPENDS ${P_DEPENDS})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${P_NAME} PARENT_SCOPE)
  # Wrap the extended description for dpkg (CPack adds the leading space of each line).
  string(REPLACE " " ";" words "${P_DESCRIPTION}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 72)
      string(APPEND wrapped "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND wrapped "${line}")
  set(CPACK_COMPONENT_${C}_DESCRIPTION "${P_SUMMARY}\n${wrapped}" PARENT_SCOPE)
  if(P_SECTION)
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${P_SECTION} PARENT_SCOPE)
  endif()
  if(P_ARCHITECTURE)
    set(CPACK_DEBIAN_${C}_PACKAGE_ARCHITECTURE ${P_ARCHITECTURE} PARENT_SCOPE)
  endif()
  if(P_DEBIAN_DEPENDS)
    list(JOIN P_DEBIAN_DEPENDS ", " extra)
    set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS "${extra}" PARENT_SCOPE)
  endif()
  set(control ${P_CONTROL})
  if(P_LIBRARY)
    configure_file(${corvane_debian}/ldconfig.triggers
                   ${PROJECT_BINARY_DIR}/packaging/${P_NAME}/triggers COPYONLY)
    list(APPEND control ${PROJECT_BINARY_DIR}/packaging/${P_NAME}/triggers)
  endif()
  if(control)
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${control} PARENT_SCOPE)
  endif()
  install(FILES ${corvane_debian}/copyright ${corvane_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${P_NAME} COMPONENT ${component})
  if(EXISTS ${corvane_debian}/${P_NAME}.lintian-overrides)
    install(FILES ${corvane_debian}/${P_NAME}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${P_NAME}
            COMPONENT ${component})
  endif()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()

# The dependencies between our own packages, after the last corvane_package() call: a component
# that is declared but not built here (its IF target is missing) is left out, a name that no
# call declares stops the configure.
function(corvane_package_depends)
  get_property(declared GLOBAL PROPERTY CORVANE_DECLARED_COMPONENTS)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    get_property(wanted GLOBAL PROPERTY CORVANE_COMPONENT_${component}_DEPENDS)
    set(depends "")
    foreach(d IN LISTS wanted)
      if(NOT d IN_LIST declared)
        message(FATAL_ERROR "corvane_package(${component}): DEPENDS names '${d}', which no "
                            "corvane_package() call declares")
      endif()
      if(d IN_LIST CPACK_COMPONENTS_ALL)
        list(APPEND depends ${d})
      endif()
    endforeach()
    string(TOUPPER ${component} C)
    set(CPACK_COMPONENT_${C}_DEPENDS ${depends} PARENT_SCOPE)
  endforeach()
endfunction()

# Maintainer scripts with the build's directories and names filled in.
function(corvane_control_script package source name)
  configure_file(${source} ${PROJECT_BINARY_DIR}/packaging/${package}/${name} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endfunction()
set(CORVANE_NETPREP_GROUP corvane-netprep)
set(CORVANE_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
corvane_control_script(netprep ${corvane_debian}/netprep.postinst.in postinst)
corvane_control_script(netprep ${corvane_debian}/netprep.postrm postrm)
corvane_control_script(netprep ${corvane_debian}/netprep.config config)
configure_file(${corvane_debian}/netprep.templates ${PROJECT_BINARY_DIR}/packaging/netprep/templates
               COPYONLY)

# The packages. Runtime library packages are named by their SONAME.
corvane_package(pcore NAME libcorvane-pcore1 SECTION libs LIBRARY IF pcore
  SUMMARY "Corvane platform library: handles, messages, events, timers"
  DESCRIPTION "libcorvane-pcore keeps the window and event handle tables, the posted messages, timers and the local IPv4 address list that every Corvane tool and library of a process shares (one copy per process).")
corvane_package(pui_core NAME libcorvane-pui-core1 SECTION libs LIBRARY IF pui_core
  DEPENDS pcore
  SUMMARY "Corvane platform library: message windows over Qt Core"
  DESCRIPTION "libcorvane-pui-core carries the Corvane tools' message windows, socket notices and timers on Qt Core, for programs without widgets.")
corvane_package(pui NAME libcorvane-pui1 SECTION libs LIBRARY IF pui
  DEPENDS pcore pui_core
  SUMMARY "Corvane platform library: dialogs and controls over Qt Widgets"
  DESCRIPTION "libcorvane-pui carries the Corvane tools' dialog templates, string tables, message boxes and settings hive on Qt 6 Widgets.")
corvane_package(libdd NAME libdd1 SECTION libs LIBRARY IF dd
  DEPENDS pcore
  SUMMARY "Corvane device discovery library"
  DESCRIPTION "libdd finds Corvane serial-server devices on the local IPv4 networks by UDP multicast, reads their records and sends them commands (reboot, addresses, DHCP, extended settings).")
corvane_package(libdd_dev NAME libdd-dev SECTION libdevel IF dd
  DEPENDS libdd
  SUMMARY "Corvane device discovery library: development files"
  DESCRIPTION "The C header dd/dd.h, the pkg-config file dd.pc (pkg-config --cflags --libs dd) and the link libdd.so for programs that use libdd.")
corvane_package(libnetprep NAME libnetprep1 SECTION libs LIBRARY IF netprep
  DEPENDS pcore pui_core pui
  SUMMARY "Lanyx unit set-up wizard library"
  DESCRIPTION "libnetprep shows the wizard that sets up one Lanyx unit by its MAC address (BOOTP reply with IP settings, firmware over TFTP, reset over TCP) inside a host program's Qt application. netprep-host in the package netprep is that host program.")
corvane_package(libnetprep_dev NAME libnetprep-dev SECTION libdevel IF netprep
  DEPENDS libnetprep
  SUMMARY "Lanyx unit set-up wizard library: development files"
  DESCRIPTION "The C++ header netprep/netprep.h (class CNetprepEntry), the pkg-config file netprep.pc and the link libnetprep.so for host programs of the wizard.")
corvane_package(ddtool NAME ddtool IF ddtool
  DEPENDS libdd pcore firewall
  SUMMARY "Corvane device discovery from the command line"
  DESCRIPTION "ddtool lists Corvane serial-server devices on the local networks, shows their records and value lists and sends them commands (reboot, static address, DHCP, extended settings), with JSON output for scripts.")
corvane_package(devscout NAME devscout IF devscout
  DEPENDS libdd pcore pui_core pui firewall
  SUMMARY "Corvane device discovery"
  DESCRIPTION "devscout finds Corvane serial-server devices on the local networks, lists and sorts them, shows their details, opens their web pages, sets their addresses and reboots them.")
corvane_package(netprep NAME netprep IF netprep-host
  DEPENDS libnetprep pcore pui_core pui firewall
  DEBIAN_DEPENDS "debconf (>= 0.5) | debconf-2.0" "adduser" "libcap2-bin"
  CONTROL ${PROJECT_BINARY_DIR}/packaging/netprep/postinst
          ${PROJECT_BINARY_DIR}/packaging/netprep/postrm
          ${PROJECT_BINARY_DIR}/packaging/netprep/config
          ${PROJECT_BINARY_DIR}/packaging/netprep/templates
  SUMMARY "Lanyx unit set-up: the wizard and its command-line form"
  DESCRIPTION "netprep-host runs the set-up wizard of libnetprep on the desktop, netprep-cli runs the same operations from a terminal: store, change or erase a unit's IP settings by BOOTP, update its firmware over TFTP, reboot it over TCP. Serving BOOTP and TFTP needs root or cap_net_bind_service, which the package gives to the members of the group corvane-netprep if the administrator accepts (a debconf question, default no).")
corvane_package(simulators NAME corvane-simulators
  DEPENDS pcore pui_core
  SUMMARY "Simulated Corvane devices and Lanyx units"
  DESCRIPTION "devsim answers the discovery protocol like a network of Corvane devices. unitsim plays a Lanyx unit for the set-up protocols. Both run only inside a named network namespace unless told otherwise.")
configure_file(${corvane_debian}/corvane-firewall.conffiles
               ${PROJECT_BINARY_DIR}/packaging/corvane-firewall/conffiles COPYONLY)
corvane_package(firewall NAME corvane-firewall ARCHITECTURE all
  CONTROL ${PROJECT_BINARY_DIR}/packaging/corvane-firewall/conffiles
  SUMMARY "Firewall definitions for the Corvane tools"
  DESCRIPTION "firewalld services and ufw application profiles that admit the replies of Corvane devices to a discovery (UDP from source port 2362: corvane-discovery) and the BOOTP and TFTP requests of Lanyx units (UDP ports 67 and 69: corvane-netprep). Nothing is enabled on install: the administrator allows them with firewall-cmd --add-service=corvane-discovery or with the ufw profile Corvane Discovery (and likewise corvane-netprep and Corvane Netprep).")
corvane_package(agent NAME corvane-agent IF corvane-agent
  DEPENDS libdd pcore firewall
  DEBIAN_DEPENDS "init-system-helpers (>= 1.54~)"
  CONTROL ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging/postinst
          ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging/prerm
          ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging/postrm
  SUMMARY "Corvane device inventory for Prometheus"
  DESCRIPTION "corvane-agent finds the Corvane serial-server devices on the local networks on a steady pace and serves their inventory read-only over HTTP: /metrics for Prometheus, /devices as JSON, /healthz. It never sends a device command and holds no password. The systemd unit corvane-agent.service is installed but not enabled. Alert rules for Prometheus (with their promtool unit test) and example Prometheus configurations are in /usr/share/corvane-agent.")
set(CPACK_DEBIAN_AGENT_PACKAGE_SUGGESTS prometheus)
if(NOT TARGET devsim AND NOT TARGET unitsim)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL simulators)
endif()
corvane_package_depends()

include(CPack)
