# SPDX-License-Identifier: MIT
# What every folder's CMake file shares: which Windows build this is, how a sensor library
# is named, and the tests' time limits.

# x64 or x86 on Windows, worked out once here; empty elsewhere. With it, the oldest
# Windows the build runs on, as its executable's header says: 32-bit XP SP3 (5.1), where
# the makers' 32-bit libraries shipped, and 64-bit Vista (6.0). packaging/check_imports.py
# checks that the executable imports nothing those systems lack.
set(TILTLOG_WINDOWS_BUILD "")
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TILTLOG_WINDOWS_BUILD x64)
    set(TILTLOG_OLDEST_WINDOWS 6 0)
  else()
    set(TILTLOG_WINDOWS_BUILD x86)
    set(TILTLOG_OLDEST_WINDOWS 5 1)
  endif()
endif()

# tiltlog_version_resource(TARGET FILE_TYPE FILE_NAME INTERNAL_NAME DESCRIPTION [INCLUDED]):
# a Windows version resource for the target (FILE_TYPE VFT_APP or VFT_DLL), from the
# project's version, as version.rc in the folder's binary folder. With INCLUDED a resource
# script of the target's own #includes it; else it is one of the target's sources.
function(tiltlog_version_resource target file_type file_name internal_name description)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)
  if(NOT "INCLUDED" IN_LIST ARGN)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
  endif()
endfunction()

# tiltlog_sensor_library(TARGET [FOLDER]): the library is named Sensor.dll on every
# platform, in a folder of its own (FOLDER, by default the target's binary folder), and on
# 32-bit Windows it exports its __stdcall functions under their bare names, as a maker's
# library exports its entry, without the decoration (_Name@4) that the compiler gives them.
# It sees the binding contract (sensor_contract, in sensor/).
function(tiltlog_sensor_library target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR})
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME Sensor PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${folder} RUNTIME_OUTPUT_DIRECTORY ${folder})
  target_link_libraries(${target} PRIVATE sensor_contract)
  if(TILTLOG_WINDOWS_BUILD STREQUAL "x86")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
endfunction()

# No test may hang: each has a time limit, several times what it takes on a slow machine.
# A suite that ends with 77 could run nothing here (a 32-bit Wine suite on a kernel that
# refuses 32-bit programs, or cases that need root); ctest shows it as skipped, not passed.
function(tiltlog_test_limits seconds)
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${seconds} SKIP_RETURN_CODE 77)
endfunction()

# tiltlog_run_once(FILE...): code that runs once a run, or only when something fails (start
# and end, the library's search and binding, messages), optimised for size in the optimised
# builds. Its speed does not show beside the pauses and system calls around it; its size is
# resident at every run. The files of the sampling loop keep the build's own level.
function(tiltlog_run_once)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
               "$<$<NOT:$<CONFIG:Debug>>:-Os>")
endfunction()
