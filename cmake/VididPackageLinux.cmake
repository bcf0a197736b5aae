# cmake --install puts the library, its header, vidid.pc, the CMake package,
# vidid, vidid-sim and the docs under GNUInstallDirs' folders; the .deb holds
# the same under /usr. Every file found from another is found relative to it,
# so an installed tree can be moved or unpacked anywhere.
include(CMakePackageConfigHelpers)

install(TARGETS vidid EXPORT vidid-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vidid/nuv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vidid)

# An installed vidid finds libvidid.so.0 through the loader's path, and its
# own RUNPATH takes the loader to the library folder of the same installation.
file(RELATIVE_PATH vidid_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(vidid_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${vidid_bin_to_lib}")
install(TARGETS vidid_cli vidid-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")

file(RELATIVE_PATH VIDID_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VIDID_PC_TO_PREFIX "${VIDID_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vidid.pc.in ${PROJECT_BINARY_DIR}/vidid.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vidid.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(vidid_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vidid)
install(EXPORT vidid-targets NAMESPACE vidid:: FILE vidid-targets.cmake
        DESTINATION ${vidid_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vidid-config.cmake.in
                              ${PROJECT_BINARY_DIR}/vidid-config.cmake
                              INSTALL_DESTINATION ${vidid_cmake_dir})
# One SONAME for one major version: so too for find_package.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vidid-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vidid-config.cmake
              ${PROJECT_BINARY_DIR}/vidid-config-version.cmake
        DESTINATION ${vidid_cmake_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps declares what the library and the tools link against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
