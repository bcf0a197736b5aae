# vidid-<version>-win32.zip for the integrator, and beside it
# vidid-<version>-win32-debug.zip with the debug files of the same build.
install(FILES $<TARGET_FILE:vidid> DESTINATION . COMPONENT runtime)
install(PROGRAMS $<TARGET_FILE:vidid_cli> DESTINATION . COMPONENT runtime)
configure_file(${PROJECT_SOURCE_DIR}/cmake/win32-install.txt.in
               ${PROJECT_BINARY_DIR}/package/INSTALL.txt @ONLY NEWLINE_STYLE WIN32)
configure_file(${PROJECT_SOURCE_DIR}/cmake/win32-stand-in.txt.in
               ${PROJECT_BINARY_DIR}/package/TEST-STAND-IN.txt @ONLY NEWLINE_STYLE WIN32)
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
