# What `cmake --install` puts under the prefix: the program, its manual page and its bash
# completion.

install(TARGETS libgraft RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES completion/libgraft
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The manual page carries the project's version in its title line.
configure_file(man/libgraft.1.in ${PROJECT_BINARY_DIR}/man/libgraft.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/libgraft.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
