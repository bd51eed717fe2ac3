# Installs the library, its headers, a CMake package (oxqel::oxqel) and oxqel.pc.
include(CMakePackageConfigHelpers)

install(TARGETS oxqel EXPORT oxqelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# include/oxqel/internal/ is shared with the tree's own programs only, and not installed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/oxqel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    PATTERN internal EXCLUDE)
install(EXPORT oxqelTargets NAMESPACE oxqel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/oxqel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/oxqelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/oxqelConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/oxqel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/oxqelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/oxqelConfig.cmake ${PROJECT_BINARY_DIR}/oxqelConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/oxqel)

# The .pc file is made when it is installed, so that it names the prefix given then (cmake
# --install --prefix DIR) as a plain path: the run path a program takes from it reads DIR/lib.
# A moved install is found with pkg-config --define-prefix. The build's values go in at once,
# the prefix (its trailing slashes dropped) at the install.
set(OXQEL_PC_PREFIX_AT_INSTALL "@OXQEL_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/oxqel.pc.in ${PROJECT_BINARY_DIR}/oxqel.pc.in @ONLY)
# Made in a folder of the prefix's own, so that installs to two prefixes at once do not meet.
install(CODE "
    string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" OXQEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 made \"\${OXQEL_PC_PREFIX}\")
    set(made \"${PROJECT_BINARY_DIR}/install-\${made}\")
    configure_file(\"${PROJECT_BINARY_DIR}/oxqel.pc.in\" \"\${made}/oxqel.pc\" @ONLY)
    file(INSTALL \"\${made}/oxqel.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")

# The documents, and the examples' sources, which build on their own against the package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    REGEX "/examples/CMakeLists\\.txt$" EXCLUDE)
