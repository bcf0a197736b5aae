# SPDX-License-Identifier: MIT
# vidid-<version>-win32.zip for the integrator, and beside it
# vidid-<version>-win32-debug.zip with the debug files of the same build.
install(FILES $<TARGET_FILE:vidid> DESTINATION . COMPONENT runtime)
install(PROGRAMS $<TARGET_FILE:vidid_cli> DESTINATION . COMPONENT runtime)
configure_file(${PROJECT_SOURCE_DIR}/cmake/win32-install.txt.in
               ${PROJECT_BINARY_DIR}/package/INSTALL.txt @ONLY NEWLINE_STYLE WIN32)
configure_file(${PROJECT_SOURCE_DIR}/cmake/win32-stand-in.txt.in
               ${PROJECT_BINARY_DIR}/package/TEST-STAND-IN.txt @ONLY NEWLINE_STYLE WIN32)
# The licence, and the licences of the runtime linked into each file, in
# both zips: the debug files are builds of the same code.
set(VIDID_MINGW_RUNTIME_NOTICE /usr/share/doc/mingw-w64-i686-dev/copyright CACHE FILEPATH
    "The licence notice of the mingw-w64 runtime linked into the Windows files")
if(NOT EXISTS ${VIDID_MINGW_RUNTIME_NOTICE})
  message(FATAL_ERROR "${VIDID_MINGW_RUNTIME_NOTICE} is missing: the Windows zip carries the "
                      "mingw-w64 runtime's licence notice (Debian package mingw-w64-i686-dev); "
                      "set VIDID_MINGW_RUNTIME_NOTICE to where it is")
endif()
cmake_path(GET VIDID_MINGW_RUNTIME_NOTICE PARENT_PATH VIDID_MINGW_RUNTIME_PACKAGE)
cmake_path(GET VIDID_MINGW_RUNTIME_PACKAGE FILENAME VIDID_MINGW_RUNTIME_PACKAGE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/win32-third-party.txt.in
               ${PROJECT_BINARY_DIR}/package/third-party.txt @ONLY)
file(READ ${PROJECT_BINARY_DIR}/package/third-party.txt vidid_third_party)
file(READ ${VIDID_MINGW_RUNTIME_NOTICE} vidid_mingw_notice)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vidid_licence)
foreach(text vidid_third_party vidid_mingw_notice vidid_licence)
  string(REPLACE "\r\n" "\n" ${text} "${${text}}")
  string(REPLACE "\n" "\r\n" ${text} "${${text}}")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/package/THIRD-PARTY.txt "${vidid_third_party}${vidid_mingw_notice}")
file(WRITE ${PROJECT_BINARY_DIR}/package/LICENSE.txt "${vidid_licence}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                               ${VIDID_MINGW_RUNTIME_NOTICE})
foreach(component runtime debug)
  install(FILES ${PROJECT_BINARY_DIR}/package/LICENSE.txt ${PROJECT_BINARY_DIR}/package/THIRD-PARTY.txt
          DESTINATION . COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/package/INSTALL.txt README.md CHANGELOG.md
        DESTINATION . COMPONENT runtime)
install(FILES $<TARGET_FILE:tavren> ${PROJECT_BINARY_DIR}/package/TEST-STAND-IN.txt
        DESTINATION test-stand-in COMPONENT runtime)
install(DIRECTORY docs/ DESTINATION docs COMPONENT runtime FILES_MATCHING PATTERN "*.md")
if(VIDID_WINDOWS_STRIPPED)
  install(FILES $<TARGET_FILE:vidid>.debug $<TARGET_FILE:vidid_cli>.debug
          DESTINATION . COMPONENT debug)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL runtime)
if(VIDID_WINDOWS_STRIPPED)
  list(APPEND CPACK_COMPONENTS_ALL debug)
endif()
set(CPACK_PACKAGE_FILE_NAME vidid-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME vidid-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_DEBUG_FILE_NAME vidid-${PROJECT_VERSION}-win32-debug)
