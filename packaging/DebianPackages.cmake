# Debian's packages, made by CPack from the install components (scripts/package.sh deb):
#   vexrsmm        the module with the toolkit and the string runtime it needs (component runtime)
#   vexrsmm-dev    the host headers, the pkg-config file and the CMake package (component dev)
#   vexrsmm-tools  vexhost and vexphone with their manual pages (component tools)
# Each package's documentation folder holds its copyright file and a Debian changelog; the
# dependencies come from dpkg-shlibdeps, and the runtime's shared libraries from its shlibs file.
option(VEX_DEBIAN_PACKAGES "Lay the install out for Debian's packages" OFF)
if(NOT VEX_DEBIAN_PACKAGES)
  return()
endif()

set(VEX_DEB_RUNTIME vexrsmm)
set(VEX_DEB_DEV vexrsmm-dev)
set(VEX_DEB_TOOLS vexrsmm-tools)
set(VEX_DEB_MAINTAINER "The vexrsmm developers <developers@vexrsmm.org>")

# The Debian changelog of this version, compressed as Debian's tools do it.
string(TIMESTAMP VEX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component runtime dev tools)
  string(TOUPPER ${component} upper)
  set(package ${VEX_DEB_${upper}})
  # A native package: the version carries no Debian revision.
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/${package}/changelog)
  file(WRITE ${changelog}
       "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Version ${PROJECT_VERSION}; what it holds is in CHANGELOG.md.\n\n"
       " -- ${VEX_DEB_MAINTAINER}  ${VEX_DEB_DATE}\n")
  execute_process(COMMAND gzip -9nf ${changelog})
  install(FILES ${changelog}.gz ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexrsmm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEX_DEB_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

# The runtime's libraries are on the linker's path: the ldconfig trigger keeps its cache right.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VEX_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "serial-cable media module of a phone connectivity framework
The module finds a phone on a serial port or a network serial port,
switches it into its framed link protocol and carries whole messages to
and from it for a host program. This package holds the module with the
toolkit and the string runtime it needs.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VEX_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VEX_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "serial-cable media module: files for host authors
The host-facing headers (interfaces, records, GUIDs, error codes), the
pkg-config file and the CMake package a host program builds against.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VEX_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${VEX_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "serial-cable media module: host program and phone simulator
vexhost loads the module and drives it as the framework does: it lists
the phone, watches it, sends messages, sets the port and decodes wire
traces. vexphone simulates a phone on a pseudo-terminal or a network
serial port.")

include(CPack)
