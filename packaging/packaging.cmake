# SPDX-License-Identifier: MIT
# Release archives, built by CPack (`make dist`, scripts/dist.sh): on Windows a zip with
# Tiltlog.exe and TiltlogEnd.dll, README.txt (which also says which build to choose), LICENSE and, in
# any-accelerometer/, the Sensor API library; on Linux a tar archive and a Debian package of the installed tree. The
# simulated sensor library has no install rule, so it is in none of them
# (packaging/check_dist.py makes sure).
set(CPACK_PACKAGE_NAME tiltlog)
set(CPACK_PACKAGE_VENDOR "The Tiltlog project")
set(CPACK_PACKAGE_CONTACT "The Tiltlog project <tiltlog@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Logs a notebook's built-in two-axis accelerometer")
set(CPACK_PACKAGE_VERSION ${TILTLOG_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tiltlog-${TILTLOG_VERSION}-windows-${TILTLOG_WINDOWS_BUILD})
  # What a Windows user reads, in one file, and the licence: plain text with the line ends
  # that Notepad expects.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${PROJECT_BINARY_DIR}/zip/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  # (CMake 3.25 takes no COPYONLY with NEWLINE_STYLE; LICENSE holds no @ to replace.)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/zip/LICENSE
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/zip/README.txt ${PROJECT_BINARY_DIR}/zip/LICENSE
          DESTINATION .)
  # Our library over the system's Sensor API, in a folder of its own: beside Tiltlog.exe it
  # would take the place of the maker's Sensor.dll, so only the user puts it there.
  install(TARGETS winsensor_sensor LIBRARY DESTINATION any-accelerometer)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME tiltlog-${TILTLOG_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Lines of at most 80 characters, as Debian's control files want them.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tiltlog binds the sensor library Sensor.dll, takes a \
zero reference and prints\none line per sample. The package holds the tool and the sensor \
library for\nLinux notebooks, which reads the kernel's accelerometer drivers in sysfs.")
  # The licence in each tree: in the tar archive and an installation as LICENSE; in the
  # Debian package as Debian's machine-readable copyright file, with the changelog that
  # Debian's policy asks of every package (components, chosen per generator in
  # cpack_per_generator.cmake).
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/tiltlog)  # the package's name, in lower case
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc} COMPONENT licence)
  # The tar archive's README, with the oldest C library that its binaries run on: the
  # newest symbol version they use, _dl_find_object (glibc 2.35), which the static C++
  # runtime's unwinder calls to find a frame's unwind tables without a lock. The Debian
  # package's Depends comes from the same symbols (dpkg-shlibdeps). packaging/check_dist.py
  # checks both against the binaries.
  set(TILTLOG_GLIBC_MINIMUM 2.35)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/README.linux.in ${PROJECT_BINARY_DIR}/README
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in
                 ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  set(debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${debian_changelog}
    COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${debian_changelog}
          DESTINATION ${doc} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME tiltlog COMPONENT debian EXCLUDE_FROM_ALL)
  # The Debian package installs under /usr; the tar archive keeps the tree as it is.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_per_generator.cmake)
endif()

include(CPack)
