# SPDX-License-Identifier: MIT
# Read by cpack before it makes packages (CPACK_PROJECT_CONFIG_FILE). For the
# .debs: they are laid out for /usr, and libvidid0 declares what the built
# library links against, as dpkg-shlibdeps finds it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_VIDID_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "cpack: the .debs are made from a build configured for /usr, not "
                      "'${CPACK_VIDID_INSTALL_PREFIX}' (cmake --preset linux-plain)")
endif()
if(NOT EXISTS "${CPACK_VIDID_LIBRARY}")
  message(FATAL_ERROR "cpack: ${CPACK_VIDID_LIBRARY} is not built")
endif()
find_program(VIDID_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT VIDID_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "cpack: dpkg-shlibdeps not found (Debian package dpkg-dev)")
endif()

# dpkg-shlibdeps wants a debian/control in the folder it runs in.
set(vidid_shlibdeps_dir "${CPACK_VIDID_WORK_DIR}/shlibdeps")
file(MAKE_DIRECTORY "${vidid_shlibdeps_dir}/debian")
file(WRITE "${vidid_shlibdeps_dir}/debian/control" "")
execute_process(COMMAND "${VIDID_DPKG_SHLIBDEPS}" -O "${CPACK_VIDID_LIBRARY}"
                WORKING_DIRECTORY "${vidid_shlibdeps_dir}"
                OUTPUT_VARIABLE vidid_shlibdeps ERROR_VARIABLE vidid_shlibdeps_error
                RESULT_VARIABLE vidid_shlibdeps_status OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${vidid_shlibdeps_dir}")
if(NOT vidid_shlibdeps_status EQUAL 0 OR NOT vidid_shlibdeps MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "cpack: dpkg-shlibdeps ${CPACK_VIDID_LIBRARY} failed: "
                      "${vidid_shlibdeps_error}${vidid_shlibdeps}")
endif()
set(CPACK_DEBIAN_LIBVIDID0_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
