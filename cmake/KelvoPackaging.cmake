# Packages as users of each platform install software, after the install rules
# (KelvoInstall.cmake):
#   - natively, `cpack -G DEB` (the default generator): one Debian package of everything
#     `cmake --install` puts under /usr, the tools' manual pages included;
#   - in the mingw32 build, `cpack` makes the release zip (the plug-in module, the
#     executables, which link their runtimes statically, and the README) and the target
#     kelvo_installer the NSIS installer (packaging/in_kelvo.nsi) that puts the plug-in
#     into the player's Plugins folder.
# scripts/package_test.sh and scripts/installer_test.sh check them.
include(${CMAKE_CURRENT_LIST_DIR}/KelvoManPages.cmake)

set(CPACK_PACKAGE_NAME in-kelvo)
set(CPACK_PACKAGE_VENDOR "in_kelvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG Layer III decoder with the Kelvo enhancement layer")
# Wrapped here: the Debian control file keeps the lines as they are.
set(CPACK_PACKAGE_DESCRIPTION "\
A decoder library for MPEG-1, MPEG-2 and MPEG-2.5 Layer III audio with a C
interface, which also restores the synthetic upper band of streams that carry
the Kelvo enhancement layer.
The package holds the static and shared library with their headers, CMake
package and pkg-config file, the command-line tools (kelvo-decode, kelvo-play,
kelvo-mux, kelvo-bench and, where built, kelvo-encode) with their manual pages,
and the input plug-in module in_kelvo.so that kelvo-play loads.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(KELVO_PACKAGE_MAINTAINER "in_kelvo developers <in-kelvo@example.org>" CACHE STRING
  "Maintainer field of the Debian package")

if(WIN32)
  # The release zip: one folder, everything a player's user needs beside each other, and
  # nothing for developers (the library and headers are the Debian package's and the
  # source tree's).
  set(CPACK_GENERATOR ZIP)
  # cpack installs what was built (test.sh builds every target first) instead of building
  # all again.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_release)
  set(CPACK_ARCHIVE_WINDOWS_RELEASE_FILE_NAME in_kelvo-${PROJECT_VERSION}-win32)
  set(tools)
  foreach(tool kelvo-play kelvo-decode kelvo-mux kelvo-bench)
    if(TARGET ${tool})
      list(APPEND tools ${tool})
    endif()
  endforeach()
  # OPTIONAL: a tool that the build did not make is left out.
  install(TARGETS in_kelvo ${tools} DESTINATION . COMPONENT windows_release OPTIONAL)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT windows_release)

  find_program(KELVO_MAKENSIS makensis)
  if(KELVO_MAKENSIS)
    set(KELVO_INSTALLER ${PROJECT_BINARY_DIR}/in_kelvo-${PROJECT_VERSION}-setup.exe)
    add_custom_command(OUTPUT ${KELVO_INSTALLER}
      COMMAND ${KELVO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
        -DPLUGIN=$<SHELL_PATH:$<TARGET_FILE:in_kelvo>> -DOUTFILE=${KELVO_INSTALLER}
        ${PROJECT_SOURCE_DIR}/packaging/in_kelvo.nsi
      DEPENDS in_kelvo ${PROJECT_SOURCE_DIR}/packaging/in_kelvo.nsi
      COMMENT "NSIS installer ${KELVO_INSTALLER}"
      VERBATIM)
    add_custom_target(kelvo_installer DEPENDS ${KELVO_INSTALLER})
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVO_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # Dependencies from what the binaries link (dpkg-shlibdeps); a shlibs file for others,
  # and the ldconfig trigger for the shared library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()

include(CPack)
