# What `cmake --install` puts under the prefix: the program, its manual page and its bash
# completion. With LIBGRAFT_DEBIAN_PACKAGE the manual page is compressed and the Debian changelog,
# the copyright file and the README go to the documentation directory, as Debian's policy asks
# of a package.

install(TARGETS libgraft RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES completion/libgraft
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The manual page carries the project's version in its title line.
configure_file(man/libgraft.1.in ${PROJECT_BINARY_DIR}/man/libgraft.1 @ONLY)

if(NOT LIBGRAFT_DEBIAN_PACKAGE)
  install(FILES ${PROJECT_BINARY_DIR}/man/libgraft.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  return()
endif()

# The changelog's newest entry names the version that is packaged.
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^libgraft \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION} on its "
                      "first line: add one before packaging")
endif()

# gzip -n keeps the name and time of the source out, so the same sources give the same package.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_manual ${PROJECT_BINARY_DIR}/man/libgraft.1.gz)
set(compressed_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${compressed_manual}
                   COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_BINARY_DIR}/man/libgraft.1
                           > ${compressed_manual}
                   DEPENDS ${PROJECT_BINARY_DIR}/man/libgraft.1 VERBATIM)
add_custom_command(OUTPUT ${compressed_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
                   COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog
                           > ${compressed_changelog}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(debian_documents ALL DEPENDS ${compressed_manual} ${compressed_changelog})

install(FILES ${compressed_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The README holds what the manual page leaves to it: the diskette format, the error table and
# the rules for images.
install(FILES ${compressed_changelog} packaging/copyright README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(cmake/debian_package.cmake)
