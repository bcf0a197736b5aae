# SPDX-License-Identifier: MIT
# include/vidid/nuv.h states the version for hosts built against it; it must
# be project()'s. A configure that finds them apart stops here.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/vidid/nuv.h vidid_version_lines
     REGEX "^#define VIDID_VERSION(_MAJOR|_MINOR|_PATCH)? ")
set(vidid_header_version "")
foreach(part MAJOR MINOR PATCH)
  set(vidid_${part} "")
  foreach(line IN LISTS vidid_version_lines)
    if(line MATCHES "^#define VIDID_VERSION_${part} +([0-9]+)$")
      set(vidid_${part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
foreach(line IN LISTS vidid_version_lines)
  if(line MATCHES "^#define VIDID_VERSION +\"([^\"]*)\"$")
    set(vidid_header_version ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT vidid_header_version STREQUAL PROJECT_VERSION
   OR NOT "${vidid_MAJOR}.${vidid_MINOR}.${vidid_PATCH}" STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "include/vidid/nuv.h says version '${vidid_header_version}' "
    "(${vidid_MAJOR}.${vidid_MINOR}.${vidid_PATCH}), CMakeLists.txt says ${PROJECT_VERSION}: "
    "set VIDID_VERSION and VIDID_VERSION_MAJOR/MINOR/PATCH to ${PROJECT_VERSION}")
endif()
