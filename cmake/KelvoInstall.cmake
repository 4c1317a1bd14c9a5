# What `cmake --install` puts under the prefix: the libraries, the public headers under
# include/kelvo/ (so that consumers write #include "stream/stream.h" as in examples/), the
# CMake package (find_package(kelvo CONFIG): kelvo::kelvo, kelvo::kelvo_shared), kelvo.pc,
# the tools and the plug-in module.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kelvo)
set(KELVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvo)
# Where the host finds the plug-in module: kelvo-play looks beside itself; point this at the
# media player's plug-in folder to install it there.
set(KELVO_INSTALL_PLUGINDIR ${CMAKE_INSTALL_BINDIR} CACHE STRING
  "Install folder of the plug-in module, relative to the prefix or absolute")

foreach(target ${KELVO_LIBRARY_TARGETS})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${KELVO_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS ${KELVO_LIBRARY_TARGETS} EXPORT kelvoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/decoder.h ${PROJECT_SOURCE_DIR}/engine/version.h
  DESTINATION ${KELVO_INSTALL_INCLUDEDIR}/engine)
install(FILES ${PROJECT_SOURCE_DIR}/stream/stream.h DESTINATION ${KELVO_INSTALL_INCLUDEDIR}/stream)
install(FILES ${KELVO_GENERATED_INCLUDE_DIR}/kelvo_version.h DESTINATION ${KELVO_INSTALL_INCLUDEDIR})

install(EXPORT kelvoTargets NAMESPACE kelvo:: DESTINATION ${KELVO_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvoConfig.cmake INSTALL_DESTINATION ${KELVO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvoConfig.cmake ${PROJECT_BINARY_DIR}/kelvoConfigVersion.cmake
  DESTINATION ${KELVO_INSTALL_CMAKEDIR})

# pkg-config: the static library's C++ runtime goes into Libs.private (--static).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELVO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KELVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${KELVO_INSTALL_INCLUDEDIR}")
  set(KELVO_PC_INCLUDEDIR "${KELVO_INSTALL_INCLUDEDIR}")
else()
  set(KELVO_PC_INCLUDEDIR "\${prefix}/${KELVO_INSTALL_INCLUDEDIR}")
endif()
# The prefix is taken at install time, so that `cmake --install --prefix P` gets P: the first
# pass leaves its placeholder in.
set(KELVO_PC_PREFIX "@KELVO_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvo.pc.in ${PROJECT_BINARY_DIR}/kelvo.pc.in @ONLY)
install(CODE "
  set(KELVO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/kelvo.pc.in\" \"${PROJECT_BINARY_DIR}/kelvo.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/kelvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(tool kelvo-decode kelvo-play kelvo-bench kelvo-mux kelvo-encode)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET in_kelvo)
  install(TARGETS in_kelvo LIBRARY DESTINATION ${KELVO_INSTALL_PLUGINDIR}
    RUNTIME DESTINATION ${KELVO_INSTALL_PLUGINDIR})
endif()
