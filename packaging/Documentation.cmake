# What a user reads: the README, the LICENSE, the CHANGELOG and docs/ in the documentation
# folder, and the manual pages of the two programs, made from their own --help and --version
# with help2man and a hand-written section on files and environment (man/*.h2m).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        COMPONENT runtime)

find_program(VEX_HELP2MAN help2man)
if(NOT VEX_HELP2MAN)
  message(STATUS "help2man not found: the manual pages are not made (scripts/setup.sh installs it)")
  return()
endif()

# Debian's packages carry their manual pages compressed; a plain install keeps them as text.
foreach(program vexhost vexphone)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  set(summary_vexhost "drive the serial-cable media module as the framework does")
  set(summary_vexphone "simulate a phone on the far end of a serial line")
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${VEX_HELP2MAN} --no-info --no-discard-stderr --section=1
            --name=${summary_${program}}
            --include=${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.h2m
            --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program} ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.h2m
    COMMENT "Making the manual page ${program}.1"
    VERBATIM)
  if(VEX_DEBIAN_PACKAGES)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND gzip -9nkf ${page}
      DEPENDS ${page}
      VERBATIM)
    set(page ${page}.gz)
  endif()
  add_custom_target(${program}-manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
