# SPDX-License-Identifier: MIT
# Installing like a Linux tool, and the .deb that does it.
include(GNUInstallDirs)

install(TARGETS quillmar-cli quillmar-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cli/quillmar-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillmar-cli)

# Man pages from the programs' --help, so they cannot drift from it.
option(QUILLMAR_MAN_PAGES "Make and install man pages (needs help2man)" ON)
if(QUILLMAR_MAN_PAGES AND NOT CMAKE_CROSSCOMPILING)
  find_program(HELP2MAN help2man)
  find_program(GZIP gzip)
  if(NOT HELP2MAN OR NOT GZIP)
    message(WARNING "help2man or gzip not found: no man pages (scripts/setup.sh installs them)")
  else()
    set(pages)
    set(programs quillmar-cli quillmar-sim)
    set(summaries "program an AVR's flash and EEPROM through its serial bootloader"
                  "a simulated AVR serial bootloader on a pseudo-terminal")
    foreach(program summary IN ZIP_LISTS programs summaries)
      set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
      add_custom_command(
        OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DGZIP=${GZIP} -DPROGRAM=$<TARGET_FILE:${program}>
                -DSUMMARY=${summary} -DINCLUDE=${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m -DOUTPUT=${page}
                -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        DEPENDS ${program} ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        COMMENT "Man page ${program}(1)"
        VERBATIM)
      list(APPEND pages ${page})
    endforeach()
    add_custom_target(quillmar_man_pages ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(QUILLMAR_MAINTAINER "Quillmar maintainers <maintainers@quillmar.invalid>"
    CACHE STRING "Maintainer named in the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR Quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLMAR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# The synopsis line is the summary; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillmar is the PC side of a serial bootloader for an AVR microcontroller:
it programs and verifies the flash and the EEPROM from raw image files.
It comes as a desktop window (quillmar), a command line (quillmar-cli) and a
simulated bootloader on a pseudo-terminal (quillmar-sim) for trying it
without hardware.

To open serial ports, a user must be in their group, usually dialout:
sudo usermod -aG dialout $USER, then log in again.")
include(CPack)
