# SPDX-License-Identifier: MIT
# What is installed, and the packages made from it with CPack: on Linux the
# library, its development files and the tools as three .debs (libvidid0,
# libvidid-dev, vidid); on Windows a zip of the DLL, vidid.exe and the docs,
# the stand-in TAVREN.dll in a folder of its own.
set(CPACK_PACKAGE_NAME vidid)
set(CPACK_PACKAGE_VENDOR VIDID)
set(CPACK_PACKAGE_CONTACT "VIDID authors <vidid@users.noreply.github.com>")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Serial driver for Siemens S5 95U, 100U and 115U controllers (programming port)")
  include(VididPackageWin32)
else()
  include(VididPackageLinux)
endif()
include(CPack)
