# What a host installs: the shared library with its ABI version, the two
# public headers, a CMake package (Tarvex::tarvex) and a pkg-config file.
# The library's own dependencies stay private: a host links -ltarvex alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tarvex PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  # The installed library finds the same BLAS and OpenMP runtime as the
  # tested one in the build tree (OpenBLAS's own folder, Clang's libomp).
  INSTALL_RPATH_USE_LINK_PATH ON)

set(TARVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvex)
install(TARGETS tarvex EXPORT TarvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/tarvex.h include/tarvex_params.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TarvexTargets NAMESPACE Tarvex:: DESTINATION ${TARVEX_CMAKE_DIR})
configure_package_config_file(cmake/TarvexConfig.cmake.in ${PROJECT_BINARY_DIR}/TarvexConfig.cmake
  INSTALL_DESTINATION ${TARVEX_CMAKE_DIR})
# Releases 0.x share the ABI of SONAME major 0.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarvexConfig.cmake ${PROJECT_BINARY_DIR}/TarvexConfigVersion.cmake
  DESTINATION ${TARVEX_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so the prefix given
# to `cmake --install --prefix` (known only at install time) holds.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TARVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TARVEX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TARVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TARVEX_PC_PREFIX "\${pcfiledir}/${up}")
  set(TARVEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TARVEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/tarvex.pc.in ${PROJECT_BINARY_DIR}/tarvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
