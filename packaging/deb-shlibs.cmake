# Run by cpack after it has installed every package's files and before it builds the packages
# (CPACK_PRE_BUILD_SCRIPTS). dpkg-shlibdeps finds the project's own libraries in the build tree,
# which no installed package owns and which have no shlibs file there; it then goes on to the
# next copy of the library it finds, and on a host where one of our packages is installed that
# is the installed copy, whose shlibs file (of whatever version is installed) it takes: the
# packages' Depends would change with what the build host has installed. So each package's
# staging directory gets a debian/shlibs.local (which dpkg-shlibdeps reads first) naming the
# package of this build that provides each of our SONAMEs, as the library packages' own shlibs
# files do (lib<name> <major> <package> (>= <version>)). CPack removes the debian directory
# after dpkg-shlibdeps has run; packaging/deb-finish.cmake drops the (>= <version>) relations
# that the exact-version Depends of the same package imply, and checks that no debian
# directory reached a package.
set(shlibs "")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} C)
  set(package ${CPACK_DEBIAN_${C}_PACKAGE_NAME})
  file(GLOB libraries LIST_DIRECTORIES false
       "${CPACK_TEMPORARY_DIRECTORY}/${component}/usr/lib/*.so.*"
       "${CPACK_TEMPORARY_DIRECTORY}/${component}/usr/lib/*/*.so.*")
  foreach(library IN LISTS libraries)
    get_filename_component(name ${library} NAME)
    # The SONAME link lib<name>.so.<major>: every library of ours has one.
    if(name MATCHES "^(lib.+)\\.so\\.([0-9]+)$")
      string(APPEND shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${CPACK_PACKAGE_VERSION})\n")
    endif()
  endforeach()
endforeach()
if(shlibs STREQUAL "")
  message(FATAL_ERROR "deb-shlibs: no library of this build found under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  # Only where dpkg-shlibdeps runs (a dynamically linked ELF file), since only then does CPack
  # remove the directory again.
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/${component}/*")
  set(elf FALSE)
  foreach(f IN LISTS files)
    if(NOT IS_SYMLINK ${f})
      file(READ ${f} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        set(elf TRUE)
        break()
      endif()
    endif()
  endforeach()
  if(elf)
    file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/${component}/debian/shlibs.local" "${shlibs}")
  endif()
endforeach()
