# Installs the solver library, its headers and a CMake package, so that
# another project can use find_package(marl) and link marl::solver.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS marl_solver
  EXPORT marlTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/marl)
install(EXPORT marlTargets
  NAMESPACE marl::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marl)
set_target_properties(marl_solver PROPERTIES EXPORT_NAME solver)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/marlConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/marlConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marl)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/marlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/marlConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/marlConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marl)
