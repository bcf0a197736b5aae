# SPDX-License-Identifier: MIT
# What every file we ship for Windows carries: a version resource made from
# the project's version and, in a release build, stripped code with its debug
# information in a file beside it (VIDID.DLL.debug), so that a crash report
# from a plant can still be read against the very build that was shipped.
enable_language(RC)
add_compile_options(-g)

set(VIDID_WINDOWS_STRIPPED OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(VIDID_WINDOWS_STRIPPED ON)
endif()

# vidid_windows_release(TARGET FILE_NAME DESCRIPTION)
function(vidid_windows_release target file_name description)
  get_target_property(type ${target} TYPE)
  set(VIDID_RC_FILE_TYPE VFT_APP)
  if(type STREQUAL "SHARED_LIBRARY")
    set(VIDID_RC_FILE_TYPE VFT_DLL)
  endif()
  set(VIDID_RC_FILE_NAME ${file_name})
  set(VIDID_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  if(VIDID_WINDOWS_STRIPPED)
    set(file $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all ${file}
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
      COMMENT "${file_name}: stripped, its debug information in ${file_name}.debug")
  endif()
endfunction()
