# Release archives, built by CPack (`make dist`, scripts/dist.sh): on Windows a zip with
# Tiltlog.exe, the README, which build to choose and, in any-accelerometer/, the Sensor API
# library; on Linux a tar archive and a Debian package of the installed tree. The simulated sensor library has no install rule, so it
# is in none of them (packaging/check_dist.py makes sure).
set(CPACK_PACKAGE_NAME tiltlog)
set(CPACK_PACKAGE_VENDOR "The Tiltlog project")
set(CPACK_PACKAGE_CONTACT "The Tiltlog project <tiltlog@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Logs a notebook's built-in two-axis accelerometer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_build x64)
  else()
    set(windows_build x86)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tiltlog-${PROJECT_VERSION}-windows-${windows_build})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
                ${CMAKE_CURRENT_LIST_DIR}/WHICH-BUILD.txt DESTINATION .)
  # Our library over the system's Sensor API, in a folder of its own: beside Tiltlog.exe it
  # would take the place of the maker's Sensor.dll, so only the user puts it there.
  install(TARGETS windows_sensor LIBRARY DESTINATION any-accelerometer)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME tiltlog-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tiltlog binds the sensor library Sensor.dll, takes \
a zero reference and prints one line per sample. The package holds the tool and the sensor \
library for Linux notebooks, which reads the kernel's accelerometer drivers in sysfs.")
  # The Debian package installs under /usr; the tar archive keeps the tree as it is.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_per_generator.cmake)
endif()

include(CPack)
