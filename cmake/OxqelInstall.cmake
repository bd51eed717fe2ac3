# Installs the library, its headers, a CMake package (oxqel::oxqel) and oxqel.pc.
include(CMakePackageConfigHelpers)

install(TARGETS oxqel EXPORT oxqelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/oxqel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT oxqelTargets NAMESPACE oxqel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/oxqel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/oxqelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/oxqelConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/oxqel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/oxqelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/oxqelConfig.cmake ${PROJECT_BINARY_DIR}/oxqelConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/oxqel)

# The .pc file finds its prefix from its own folder, so the install can be moved.
file(RELATIVE_PATH OXQEL_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/oxqel.pc.in ${PROJECT_BINARY_DIR}/oxqel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/oxqel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The documents, and the examples' sources, which build on their own against the package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    REGEX "/examples/CMakeLists\\.txt$" EXCLUDE)
