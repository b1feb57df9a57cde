# The manual page and the shell completions. The completions are written by the built tool
# from its command registry, so they always know exactly the commands and options it has.
#
#   share/man/man1/orvane.1
#   share/bash-completion/completions/orvane
#   share/zsh/vendor-completions/_orvane
include(GNUInstallDirs)

set(ORVANE_COMPLETIONS_DIR ${CMAKE_BINARY_DIR}/completions)
add_custom_command(
  OUTPUT ${ORVANE_COMPLETIONS_DIR}/orvane ${ORVANE_COMPLETIONS_DIR}/_orvane
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_COMPLETIONS_DIR}
  COMMAND sh -c "\"$1\" completion bash > \"$2/orvane\" && \"$1\" completion zsh > \"$2/_orvane\""
          sh $<TARGET_FILE:orvane> ${ORVANE_COMPLETIONS_DIR}
  DEPENDS orvane
  COMMENT "Writing the bash and zsh completions"
  VERBATIM)
add_custom_target(shell-completions ALL DEPENDS ${ORVANE_COMPLETIONS_DIR}/orvane ${ORVANE_COMPLETIONS_DIR}/_orvane)

install(FILES docs/orvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVANE_COMPLETIONS_DIR}/orvane DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${ORVANE_COMPLETIONS_DIR}/_orvane DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
