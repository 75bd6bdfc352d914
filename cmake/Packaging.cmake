# SPDX-License-Identifier: MIT
# Installing like a Linux tool, and the .deb packages that do it:
# quillmar-cli (the command line and the simulator, no Qt) and quillmar (the
# window, which depends on quillmar-cli), so a headless machine can take the
# command line alone; libquillmar1 (the library), libquillmar-dev (its
# header, development link and pkg-config file) and python3-quillmar (the
# Python module and its pytest plugin).
include(GNUInstallDirs)

find_program(GZIP gzip)
set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
set(components cli lib dev python)
if(TARGET quillmar)
  list(APPEND components window)
endif()
set(package_cli quillmar-cli)
set(package_window quillmar)
set(package_lib libquillmar${PROJECT_VERSION_MAJOR})
set(package_dev libquillmar-dev)
set(package_python python3-quillmar)

# CMake's strip (CPack's, cmake --install --strip) keeps .comment and .note,
# which Debian's dh_strip removes as well: strips them from the target as
# installed in `dir`, with strip's further options after the component.
function(quillmar_strip_installed target dir component)
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note ${ARGN}
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  endif()
endfunction()

function(quillmar_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  quillmar_strip_installed(${target} ${CMAKE_INSTALL_BINDIR} ${component})
endfunction()

quillmar_install_program(quillmar-cli cli)
quillmar_install_program(quillmar-sim cli)
install(FILES ${PROJECT_BINARY_DIR}/cli/quillmar-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillmar-cli COMPONENT cli)
# udev reads /usr/lib/udev/rules.d (the package's) and /usr/local/lib/udev/rules.d
# (an install by hand) alike; quillmar-cli doctor says whether they are applied.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-quillmar.rules DESTINATION lib/udev/rules.d COMPONENT cli)

# The library where Debian keeps a multiarch one, readable but not
# executable; its development link, header and pkg-config file apart.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QUILLMAR_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QUILLMAR_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS quillmar_library
        LIBRARY DESTINATION ${QUILLMAR_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
quillmar_strip_installed(quillmar_library ${QUILLMAR_LIBDIR} lib --strip-unneeded)
install(FILES ${PROJECT_SOURCE_DIR}/lib/quillmar/quillmar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmar
        COMPONENT dev)
# The prefix is the one installed into, which a package's is too.
install(CODE "set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
set(QUILLMAR_LIBDIR \"${QUILLMAR_LIBDIR}\")
set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
configure_file(\"${PROJECT_SOURCE_DIR}/lib/quillmar.pc.in\" \"${PROJECT_BINARY_DIR}/lib/quillmar.pc\" @ONLY)"
        COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/lib/quillmar.pc DESTINATION ${QUILLMAR_LIBDIR}/pkgconfig COMPONENT dev)

# The Python module where Debian's python3 looks, and its metadata, which
# registers the pytest plugin.
set(python_dir lib/python3/dist-packages)
foreach(file IN LISTS QUILLMAR_PYTHON_FILES)
  install(FILES ${PROJECT_SOURCE_DIR}/python/quillmar/${file} DESTINATION ${python_dir}/quillmar COMPONENT python)
endforeach()
set(dist_info ${PROJECT_BINARY_DIR}/python-dist/quillmar-${PROJECT_VERSION}.dist-info)
file(WRITE ${dist_info}/METADATA "Metadata-Version: 2.1
Name: quillmar
Version: ${PROJECT_VERSION}
Summary: Program, verify and read AVR boards through their serial bootloader
License: MIT
Requires-Python: >=3.7
")
file(WRITE ${dist_info}/entry_points.txt "[pytest11]\nquillmar = quillmar.pytest_plugin\n")
file(WRITE ${dist_info}/INSTALLER "dpkg\n")
install(DIRECTORY ${dist_info} DESTINATION ${python_dir} COMPONENT python)

if(TARGET quillmar)
  quillmar_install_program(quillmar window)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/quillmar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT window)
  # The component id follows the maintainer's placeholder domain
  # (quillmar.invalid): the two change together.
  install(FILES ${PROJECT_SOURCE_DIR}/ui/quillmar.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          RENAME invalid.quillmar.quillmar.metainfo.xml COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/quillmar.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/quillmar.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
          COMPONENT window)
endif()

# The page, when the web preset has built it beside this build; its fonts
# stay out, as fonts-wine ships them already (the page falls back to the
# system's Tahoma, or its sans).
set(QUILLMAR_WEB_PAGE "${PROJECT_SOURCE_DIR}/build-web/web" CACHE PATH "The page the web preset built, for the package")
if(EXISTS "${QUILLMAR_WEB_PAGE}/index.html")
  install(DIRECTORY "${QUILLMAR_WEB_PAGE}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmar/web COMPONENT cli
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          PATTERN fonts EXCLUDE)
  # Its one tag, which a package without the page would leave unused.
  set(quillmar_cli_web_overrides ${debian_dir}/quillmar-cli-web.lintian-overrides)
endif()

# Man pages: the command-line programs' from their --help, so they cannot
# drift from it; the window's, which has no --help, written by hand.
option(QUILLMAR_MAN_PAGES "Make and install man pages (needs help2man)" ON)
if(QUILLMAR_MAN_PAGES AND NOT CMAKE_CROSSCOMPILING)
  find_program(HELP2MAN help2man)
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
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)

    if(TARGET quillmar)
      configure_file(${PROJECT_SOURCE_DIR}/docs/man/quillmar.1.in ${PROJECT_BINARY_DIR}/man/quillmar.1 @ONLY)
      set(page ${PROJECT_BINARY_DIR}/man/quillmar.1.gz)
      add_custom_command(
        OUTPUT ${page}
        COMMAND ${GZIP} -9nkf ${PROJECT_BINARY_DIR}/man/quillmar.1
        DEPENDS ${PROJECT_BINARY_DIR}/man/quillmar.1
        COMMENT "Man page quillmar(1)"
        VERBATIM)
      list(APPEND pages ${page})
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
    endif()
    add_custom_target(quillmar_man_pages ALL DEPENDS ${pages})
  endif()
endif()

# What Debian wants in every package's /usr/share/doc/<package>: the
# copyright (the same file for both, as both come from one source) and the
# changelog, compressed without name or time stamp.
set(changelog ${PROJECT_BINARY_DIR}/deb/changelog)
configure_file(${debian_dir}/changelog ${changelog} COPYONLY)
if(GZIP)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${GZIP} -9nkf ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
  add_custom_target(quillmar_changelog ALL DEPENDS ${changelog}.gz)
endif()
foreach(component IN LISTS components)
  set(package ${package_${component}})
  install(FILES ${debian_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  if(GZIP)
    install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endif()
  # The lintian tags a package keeps, each with its reason: one file a
  # package, so the page's tag joins the command line's own.
  set(overrides)
  foreach(part ${debian_dir}/${package}.lintian-overrides ${quillmar_${component}_web_overrides})
    if(EXISTS ${part})
      file(READ ${part} text)
      string(APPEND overrides "${text}")
    endif()
  endforeach()
  if(overrides)
    file(WRITE ${PROJECT_BINARY_DIR}/lintian/${package} "${overrides}")
    install(FILES ${PROJECT_BINARY_DIR}/lintian/${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

set(QUILLMAR_MAINTAINER "Quillmar maintainers <maintainers@quillmar.invalid>"
    CACHE STRING "Maintainer named in the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR Quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLMAR_MAINTAINER}")
# Each package's description starts with its own synopsis; CPack would put
# this one above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE quillmar)

set(about "Quillmar is the PC side of a serial bootloader for an AVR microcontroller:
it resets the device through the serial port's DTR line, programs its flash
and EEPROM from image files and reads them back to verify them.")
set(dialout "To open serial ports, a user must be in their group, usually dialout:
sudo usermod -aG dialout $USER, then log in again. quillmar-cli doctor
tells what else stands between the computer and a board.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${package_cli})
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_CLI_DESCRIPTION "AVR serial bootloader host tool - command line
${about}

This package holds quillmar-cli, the command line for scripts and
production lines, and quillmar-sim, a simulated bootloader on a
pseudo-terminal for trying Quillmar without hardware, and udev rules that
set FTDI adapters' latency timer to 1 ms and keep ModemManager off boards'
ports. The desktop window is in the package quillmar.

${dialout}")

set(library_about "libquillmar runs one board's programming run behind a small C interface: a
request in JSON (the command line's options as fields, images as files or
as bytes), the run's events through a callback, the result in JSON. Runs on
several threads at once, each cancellable from any thread.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${package_lib})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# Its symbols for dpkg-shlibdeps, and ldconfig's trigger, under the names a
# package's control files have.
configure_file(${debian_dir}/${package_lib}.symbols ${PROJECT_BINARY_DIR}/deb/lib/symbols COPYONLY)
configure_file(${debian_dir}/${package_lib}.triggers ${PROJECT_BINARY_DIR}/deb/lib/triggers COPYONLY)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/lib/symbols ${PROJECT_BINARY_DIR}/deb/lib/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIB_DESCRIPTION "AVR serial bootloader host tool - shared library
${about}

${library_about}

This package holds the shared library libquillmar.so.1.

${dialout}")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${package_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_DEV_DESCRIPTION "AVR serial bootloader host tool - library development files
${about}

${library_about}

This package holds what programs built against libquillmar need: the
header quillmar/quillmar.h, the development link and quillmar.pc for
pkg-config.

${dialout}")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${package_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# The module loads libquillmar.so.1 itself, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${package_lib} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pytest, quillmar-cli")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "AVR serial bootloader host tool - Python module
${about}

This package holds the Python module quillmar, over libquillmar:
quillmar.program(), verify(), read() and program_many() with typed
results, events and exceptions; and a pytest plugin whose quillmar_sim
fixture is a simulated board (from the package quillmar-cli), so a test
station's code can be tested before the boards exist.

${dialout}")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${package_window})
# The window's layout is drawn for Tahoma, which fonts-wine has.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS fonts-wine)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "AVR serial bootloader host tool - desktop window
${about}

This package holds quillmar, a small window: pick the port and the baud
rate, a flash image and/or an EEPROM image, tick verify, press Start. The
command line and the simulated bootloader are in the package quillmar-cli.

${dialout}")
include(CPack)
