# SPDX-License-Identifier: MIT
# cmake --install puts the library, its header, vidid.pc, the CMake package,
# vidid, vidid-sim, the docs and the example host under GNUInstallDirs'
# folders. Every file found from another is found relative to it, so an
# installed tree can be moved or unpacked anywhere; vidid.pc is written at
# install time with the prefix the install goes to.
#
# The same rules, in three components, make the three .debs of a library as
# Debian lays it out: libvidid0 (the shared library, in the multiarch folder
# when the prefix is /usr), libvidid-dev (header, the .so link, vidid.pc, the
# CMake package) and vidid (the programs and the docs). The files only a .deb
# carries (copyright, changelog.Debian.gz) are left out of a plain install.
include(CMakePackageConfigHelpers)

install(TARGETS vidid EXPORT vidid-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libvidid0
                NAMELINK_COMPONENT libvidid-dev)
install(FILES include/vidid/nuv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vidid
        COMPONENT libvidid-dev)

# An installed vidid finds libvidid.so.0 through the loader's path, and its
# own RUNPATH takes the loader to the library folder of the same installation.
file(RELATIVE_PATH vidid_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(vidid_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${vidid_bin_to_lib}")
install(TARGETS vidid_cli vidid-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vidid)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT vidid)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT vidid
        FILES_MATCHING PATTERN "*.md")
# The first host a developer reads: built by the install test from this copy.
install(FILES tests/install/single_read.c tests/install/CMakeLists.txt tests/install/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT vidid)
# A plain install has LICENSE and CHANGELOG.md; a .deb has them in Debian's
# form, as its copyright file and as changelog.gz.
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

# The manual pages vidid.1 and vidid-sim.1, once the build writes them into
# man/ of the build folder: installed compressed, as man and Debian expect.
set(vidid_man_dir ${PROJECT_BINARY_DIR}/man)
install(CODE "
  foreach(page vidid.1 vidid-sim.1)
    if(EXISTS \"${vidid_man_dir}/\${page}\")
      execute_process(COMMAND gzip -9nc \"${vidid_man_dir}/\${page}\"
                      OUTPUT_FILE \"${vidid_man_dir}/\${page}.gz\" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"gzip of ${vidid_man_dir}/\${page} failed\")
      endif()
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
           TYPE FILE FILES \"${vidid_man_dir}/\${page}.gz\")
    endif()
  endforeach()" COMPONENT vidid)

# vidid.pc with plain values (prefix, libdir, includedir), as pkg-config for
# cross builds and sysroots wants them: the prefix is the install's.
set(VIDID_PC_PREFIX "@VIDID_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vidid.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/vidid.pc.in
               @ONLY)
install(CODE "
  set(VIDID_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/vidid.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/vidid.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pkgconfig/vidid.pc\")" COMPONENT libvidid-dev)

set(vidid_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vidid)
install(EXPORT vidid-targets NAMESPACE vidid:: FILE vidid-targets.cmake
        DESTINATION ${vidid_cmake_dir} COMPONENT libvidid-dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vidid-config.cmake.in
                              ${PROJECT_BINARY_DIR}/vidid-config.cmake
                              INSTALL_DESTINATION ${vidid_cmake_dir})
# One SONAME for one major version: so too for find_package.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vidid-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vidid-config.cmake
              ${PROJECT_BINARY_DIR}/vidid-config-version.cmake
        DESTINATION ${vidid_cmake_dir} COMPONENT libvidid-dev)

include(VididPackageDeb)
