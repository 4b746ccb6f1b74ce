# Debian packages, one per install component of cmake/Install.cmake:
#   cmake --build <dir> && (cd <dir> && cpack -G DEB)     -> <dir>/packages/*.deb
# The packages install under /usr. Library dependencies on the system (Qt, C++ runtime) come
# from dpkg-shlibdeps; those between our own packages are written out below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-tools)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane tools maintainers <tools@corvane.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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

# Only the component-tagged files are packaged (rules without a component stay for
# `cmake --install` alone).
set(CPACK_COMPONENTS_ALL platform libdd ddtool)
if(TARGET devscout)
  list(APPEND CPACK_COMPONENTS_ALL devscout)
endif()
if(TARGET netprep)
  list(APPEND CPACK_COMPONENTS_ALL libnetprep)
endif()
if(TARGET devsim OR TARGET unitsim)
  list(APPEND CPACK_COMPONENTS_ALL simulators)
endif()

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME corvane-platform)
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "Corvane platform libraries\nShared libraries under the Corvane tools: window handles, posted messages, events,\ntimers and the Qt 6 dialog layer. One copy per process is shared by all the tools.")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_LIBDD_PACKAGE_NAME libdd)
set(CPACK_COMPONENT_LIBDD_DESCRIPTION
    "Corvane device discovery library\nlibdd finds Corvane serial-server devices by UDP multicast and sends them commands.\nThe package carries the library, its C header dd/dd.h and the pkg-config file dd.pc.")
set(CPACK_DEBIAN_LIBDD_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBDD_DEPENDS platform)

set(CPACK_DEBIAN_DDTOOL_PACKAGE_NAME ddtool)
set(CPACK_COMPONENT_DDTOOL_DESCRIPTION
    "Corvane device discovery from the command line\nddtool lists Corvane serial-server devices on the local networks, shows their\nrecords and sends them commands (reboot, addresses, DHCP, extended settings).")
set(CPACK_COMPONENT_DDTOOL_DEPENDS libdd)

set(CPACK_DEBIAN_DEVSCOUT_PACKAGE_NAME devscout)
set(CPACK_COMPONENT_DEVSCOUT_DESCRIPTION
    "Corvane device discovery\ndevscout finds Corvane serial-server devices on the local networks, lists them,\nshows their details and sets their addresses or reboots them.")
set(CPACK_COMPONENT_DEVSCOUT_DEPENDS libdd platform)

set(CPACK_DEBIAN_LIBNETPREP_PACKAGE_NAME libnetprep)
set(CPACK_COMPONENT_LIBNETPREP_DESCRIPTION
    "Lanyx unit set-up wizard\nThe wizard library libnetprep with netprep-host (the wizard on the desktop) and\nnetprep-cli. On install both programs get cap_net_bind_service, so they serve BOOTP\nand TFTP without root.")
set(CPACK_COMPONENT_LIBNETPREP_DEPENDS platform)
set(CPACK_DEBIAN_LIBNETPREP_PACKAGE_DEPENDS libcap2-bin)
configure_file(${PROJECT_SOURCE_DIR}/packaging/libnetprep.postinst.in
               ${PROJECT_BINARY_DIR}/packaging/libnetprep/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_LIBNETPREP_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/libnetprep/postinst)

set(CPACK_DEBIAN_SIMULATORS_PACKAGE_NAME corvane-simulators)
set(CPACK_COMPONENT_SIMULATORS_DESCRIPTION
    "Simulated Corvane devices and Lanyx units\ndevsim answers the discovery protocol like a network of devices; unitsim plays a\nLanyx unit for the set-up protocols. Both run only inside a named network namespace\nunless told otherwise.")
set(CPACK_COMPONENT_SIMULATORS_DEPENDS platform)

# corvane-agent: the inventory daemon for Prometheus with its systemd unit (not enabled); the
# maintainer scripts only make systemd see or forget the unit and stop a running agent.
if(TARGET corvane-agent)
  list(APPEND CPACK_COMPONENTS_ALL agent)
  set(CPACK_DEBIAN_AGENT_PACKAGE_NAME corvane-agent)
  set(CPACK_COMPONENT_AGENT_DESCRIPTION
      "Corvane device inventory for Prometheus\ncorvane-agent finds the Corvane serial-server devices on the local networks on a\nsteady pace and serves their inventory read-only over HTTP: /metrics for\nPrometheus, /devices as JSON, /healthz. It never sends a device command. The\nsystemd unit corvane-agent.service is installed but not enabled.")
  set(CPACK_COMPONENT_AGENT_DEPENDS libdd)
  set(CPACK_DEBIAN_AGENT_PACKAGE_SUGGESTS prometheus)
  set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging/postinst
      ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging/prerm
      ${PROJECT_SOURCE_DIR}/tools/corvane-agent/packaging/postrm)
endif()

# Packages depend on the exact version of the ones they name.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

include(CPack)

