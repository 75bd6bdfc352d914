# SPDX-License-Identifier: MIT
# The Windows packages: a ZIP of one folder with both programs, the DLLs
# the window needs, the library and its Python module, the licence and a
# short README for Windows users; and an installer of the same files
# (cmake/PackagingWindowsInstaller.cmake).
install(TARGETS quillmar-cli RUNTIME DESTINATION .)
# The library (quillmar.dll, its runtime inside) and the Python module
# beside it, which finds it there: PYTHONPATH set to the folder is all
# Windows' Python needs.
install(TARGETS quillmar_library RUNTIME DESTINATION .)
foreach(file IN LISTS QUILLMAR_PYTHON_FILES)
  install(FILES ${PROJECT_SOURCE_DIR}/python/quillmar/${file} DESTINATION quillmar)
endforeach()
if(TARGET quillmar)
  install(TARGETS quillmar RUNTIME DESTINATION .)
  quillmar_install_qt_runtime(.)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
# README.txt tells the exit statuses and the latency timer's place in the
# very words --help and the note use (board/ExitStatus.txt and ports/LatencyFixWin32.txt, read where they are used), in
# Windows' line ends.
file(READ ${PROJECT_SOURCE_DIR}/docs/README-windows.txt.in readme)
string(CONFIGURE "${readme}" readme @ONLY)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/README-windows.txt.in
             ${PROJECT_SOURCE_DIR}/board/ExitStatus.txt ${PROJECT_SOURCE_DIR}/ports/LatencyFixWin32.txt)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
# The installer, made by Debian's NSIS from a script of the project's own
# (CPack's NSIS generator's is 32-bit and asks for administrator rights),
# through cpack's External generator, which stages the files as for the
# ZIP and hands them over.
find_program(QUILLMAR_MAKENSIS makensis)
if(QUILLMAR_MAKENSIS)
  list(APPEND CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/PackagingWindowsInstaller.cmake)
  set(CPACK_QUILLMAR_MAKENSIS ${QUILLMAR_MAKENSIS})
  set(CPACK_QUILLMAR_NSIS_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/quillmar.nsi)
else()
  message(STATUS "makensis not found: the ZIP only, no installer (scripts/setup.sh --tests installs nsis)")
endif()
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR Quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
