# Install rules: the shared library with its headers, a CMake package
# (find_package(inet) -> inet::inet), a pkg-config file, the tool with its
# man page, and the example programs.
include(CMakePackageConfigHelpers)

set(INET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/inet)

install(TARGETS inet EXPORT inetTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/inet
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hxx")
install(EXPORT inetTargets NAMESPACE inet:: DESTINATION ${INET_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/inetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/inetConfig.cmake
  INSTALL_DESTINATION ${INET_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/inetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/inetConfig.cmake ${PROJECT_BINARY_DIR}/inetConfigVersion.cmake
  DESTINATION ${INET_CMAKE_DIR})

# pkg-config: every path relative to the .pc file, so the installed tree can
# be put under any prefix (cmake --install --prefix) or moved afterwards.
file(RELATIVE_PATH INET_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/inet.pc.in ${PROJECT_BINARY_DIR}/inet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/inet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The tool finds the library relative to itself.
if(TARGET inet_tool)
  file(RELATIVE_PATH _bin_to_lib
    /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(inet_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  install(TARGETS inet_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/tools/inet.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The example programs as sources, a project of their own that builds
# against this installed copy.
file(GLOB _examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.cxx)
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${_examples}
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
