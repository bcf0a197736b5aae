# SPDX-License-Identifier: MIT
# The three .debs, one per install component, in the form Debian's library
# packaging expects and lintian checks: libvidid0 (Multi-Arch: same, a shlibs
# file, the ldconfig trigger in place of maintainer scripts), libvidid-dev and
# vidid, both depending on exactly this libvidid0 (vidid loads the library at
# run time, which dpkg-shlibdeps cannot see). Each carries a machine-readable
# copyright file and a changelog.Debian.gz.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libvidid0 libvidid-dev vidid)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A Debian revision, as the packaging of an upstream version (not a native
# package): 0vidid1 is the project's own first packaging, below the -1 that a
# distribution's own package of the same version would have.
set(CPACK_DEBIAN_PACKAGE_RELEASE 0vidid1)
set(vidid_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE vidid)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The file install rules see at install time is the one under /usr: vidid.pc
# is written with that prefix.
set(CPACK_SET_DESTDIR ON)

set(vidid_deb_dir ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${vidid_deb_dir})
find_program(VIDID_GZIP gzip REQUIRED)

# copyright: the MIT licence of every file, and what vidid links at run time.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vidid_licence)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n" "" vidid_licence_terms
       "${vidid_licence}")
set(vidid_licence_holder ${CMAKE_MATCH_1})
if(NOT vidid_licence_holder)
  message(FATAL_ERROR "LICENSE does not start with 'MIT License' and its copyright line")
endif()
string(STRIP "${vidid_licence_terms}" vidid_licence_terms)
string(REGEX REPLACE "\n\n" "\n.\n" vidid_licence_terms "${vidid_licence_terms}")
string(REGEX REPLACE "\n" "\n " vidid_licence_terms "${vidid_licence_terms}")
file(WRITE ${vidid_deb_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: VIDID
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Comment: The program vidid (package vidid) is linked dynamically to libmodbus,
 which is under the GNU Lesser General Public License 2.1 or later
 (LGPL-2.1+). libmodbus is not part of these packages: it comes with Debian's
 package libmodbus5, whose terms are in /usr/share/doc/libmodbus5/copyright;
 the LGPL 2.1 is in /usr/share/common-licenses/LGPL-2.1. It is also linked
 dynamically to these, none of them part of these packages, each with its
 Debian package and the terms in its /usr/share/doc/<package>/copyright:
 toml++ (Expat; libtomlplusplus3), the Mosquitto client library (EPL-2.0 or
 EDL-1.0, at the user's choice; libmosquitto1), Protocol Buffers' lite
 runtime (BSD-3-Clause; libprotobuf-lite32), SQLite (public domain;
 libsqlite3-0), cpp-httplib (MIT; libcpp-httplib0.11) and libsystemd
 (LGPL-2.1+; libsystemd0).

Files: *
Copyright: ${vidid_licence_holder}
License: MIT
 ${vidid_licence_terms}
")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                               ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# changelog.Debian.gz: one entry for this packaging, dated by the source (the
# last commit, or SOURCE_DATE_EPOCH) so that two builds of it are the same.
set(vidid_deb_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(vidid_deb_epoch STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE vidid_deb_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(vidid_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${vidid_deb_epoch}")
string(TIMESTAMP vidid_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${vidid_saved_epoch}")
file(WRITE ${vidid_deb_dir}/changelog.Debian
"vidid (${vidid_deb_version}) unstable; urgency=medium

  * VIDID ${PROJECT_VERSION}, packaged as libvidid0, libvidid-dev and vidid.
    The changes are in /usr/share/doc/vidid/changelog.gz.

 -- ${CPACK_PACKAGE_CONTACT}  ${vidid_deb_date}
")
# The upstream changelog goes by Debian's name, compressed as Debian's tools do.
foreach(text ${vidid_deb_dir}/changelog.Debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  cmake_path(GET text FILENAME name)
  string(REPLACE "CHANGELOG.md" "changelog" name ${name})
  execute_process(COMMAND ${VIDID_GZIP} -9nc ${text} OUTPUT_FILE ${vidid_deb_dir}/${name}.gz
                  RESULT_VARIABLE vidid_gzip_status)
  if(NOT vidid_gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip of ${text} failed")
  endif()
endforeach()
foreach(package IN LISTS CPACK_COMPONENTS_ALL)
  install(FILES ${vidid_deb_dir}/copyright ${vidid_deb_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package}
          EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${vidid_deb_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT vidid
        EXCLUDE_FROM_ALL)

# libvidid0. Any version of this major one serves a program built against it.
file(WRITE ${vidid_deb_dir}/shlibs
     "libvidid ${PROJECT_VERSION_MAJOR} libvidid0 (>= ${PROJECT_VERSION})\n")
file(WRITE ${vidid_deb_dir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBVIDID0_PACKAGE_NAME libvidid0)
# CPack writes no Multi-Arch field of its own; the field rides on the line of
# Section (scripts/package.sh checks that the .deb has it).
set(CPACK_DEBIAN_LIBVIDID0_PACKAGE_SECTION "libs\nMulti-Arch: same")
set(CPACK_DEBIAN_LIBVIDID0_PACKAGE_CONTROL_EXTRA ${vidid_deb_dir}/shlibs
                                                 ${vidid_deb_dir}/triggers)
# CPack's own shlibs and dependency scan would add maintainer scripts calling
# ldconfig: the library's dependencies come from dpkg-shlibdeps in
# VididPackageDebDepends.cmake instead, when cpack runs.
set(CPACK_DEBIAN_LIBVIDID0_PACKAGE_SHLIBDEPS OFF)
set(CPACK_VIDID_LIBRARY ${PROJECT_BINARY_DIR}/libvidid.so.${PROJECT_VERSION})
set(CPACK_VIDID_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_VIDID_WORK_DIR ${vidid_deb_dir})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/VididPackageDebDepends.cmake)
set(CPACK_DEBIAN_LIBVIDID0_DESCRIPTION
"driver library for Siemens S5 controllers on their programming port
VIDID reads and writes the data words and bits of Siemens S5 95U, 100U and
115U controllers through their programming port, over an ordinary serial
line. A host loads this library and calls its one entry point, NuvMain.

This package holds the shared library libvidid.so.${PROJECT_VERSION_MAJOR}.")

set(CPACK_DEBIAN_LIBVIDID-DEV_PACKAGE_NAME libvidid-dev)
set(CPACK_DEBIAN_LIBVIDID-DEV_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
set(CPACK_DEBIAN_LIBVIDID-DEV_PACKAGE_DEPENDS "libvidid0 (= ${vidid_deb_version})")
set(CPACK_DEBIAN_LIBVIDID-DEV_DESCRIPTION
"development files of the VIDID driver library
VIDID reads and writes the data words and bits of Siemens S5 95U, 100U and
115U controllers through their programming port, over an ordinary serial
line.

This package holds what a host built against the library needs: the header
vidid/nuv.h, the link libvidid.so, vidid.pc for pkg-config and the CMake
package (find_package(vidid), target vidid::vidid).")

set(CPACK_DEBIAN_VIDID_PACKAGE_NAME vidid)
set(CPACK_DEBIAN_VIDID_PACKAGE_SECTION science)
set(CPACK_DEBIAN_VIDID_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_VIDID_PACKAGE_DEPENDS "libvidid0 (= ${vidid_deb_version})")
set(CPACK_DEBIAN_VIDID_DESCRIPTION
"command-line host and controller simulator for the VIDID driver
VIDID reads and writes the data words and bits of Siemens S5 95U, 100U and
115U controllers through their programming port, over an ordinary serial
line.

This package holds vidid, which drives the library as a host does (list the
serial ports, read, write, watch and scan a controller, show the line trace,
serve a line to Modbus TCP clients), vidid-sim, a simulated controller on a
pty, the integrator's guide and an example host.")
