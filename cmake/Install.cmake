# Where `cmake --install` puts the program, its manual page and its shell completions, and the
# Debian package CPack builds from them. The simulator and the tests are never installed.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/man/portainerctl.1.in ${CMAKE_BINARY_DIR}/portainerctl.1 @ONLY)

install(TARGETS portainerctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/portainerctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/portainerctl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME portainerctl)
install(FILES completion/_portainerctl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME portainerctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "portainerctl maintainers <portainerctl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drive Docker stacks, containers and services through a Portainer server")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The run-time dependencies are computed by dpkg-shlibdeps from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
