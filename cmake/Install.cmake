# Where `cmake --install` puts the program, its manual page, its shell completions and its
# documentation, and the Debian package CPack builds from them. The simulator and the tests are
# never installed.
include(GNUInstallDirs)

# The one maintainer address: the package's Maintainer field, the changelog's signature and the
# copyright file's contact.
set(PCTL_MAINTAINER "portainerctl maintainers <maintainers@portainerctl.org>")
set(PCTL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/portainerctl)

configure_file(${CMAKE_SOURCE_DIR}/man/portainerctl.1.in ${CMAKE_BINARY_DIR}/portainerctl.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)

# A release needs its changelog entry: the newest one names the project's version.
file(READ ${CMAKE_BINARY_DIR}/changelog PCTL_CHANGELOG)
string(REGEX MATCH "^[^\n]*" PCTL_CHANGELOG_HEAD "${PCTL_CHANGELOG}")
if(NOT PCTL_CHANGELOG_HEAD MATCHES "^portainerctl \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in: the newest entry is not version ${PROJECT_VERSION}: "
    "${PCTL_CHANGELOG_HEAD}")
endif()

# Debian installs manual pages and changelogs compressed with `gzip -9n`: no name and no time in
# the header, so the same sources give the same package.
find_program(PCTL_GZIP gzip REQUIRED)
set(PCTL_COMPRESSED_DOCS)
foreach(doc portainerctl.1 changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${doc}.gz
    COMMAND ${PCTL_GZIP} -9nf --keep ${CMAKE_BINARY_DIR}/${doc}
    DEPENDS ${CMAKE_BINARY_DIR}/${doc}
    COMMENT "Compressing ${doc}" VERBATIM)
  list(APPEND PCTL_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/${doc}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${PCTL_COMPRESSED_DOCS})
# Building only the program is enough for `cmake --install` and CPack.
add_dependencies(portainerctl compressed_docs)

install(TARGETS portainerctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/portainerctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/portainerctl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME portainerctl)
install(FILES completion/_portainerctl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
# The version number has no Debian revision, so this is a native package: its one changelog is
# changelog.gz (changelog.Debian.gz is the name for a package of someone else's program).
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${PCTL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME portainerctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PCTL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drive Docker stacks, containers and services through a Portainer server")
# The long description under the summary, wrapped as the Description field shows it.
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The run-time dependencies are computed by dpkg-shlibdeps from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# create_stack clones the compose repository with git; the completions need bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_STRIP_FILES ON)
include(CPack)
