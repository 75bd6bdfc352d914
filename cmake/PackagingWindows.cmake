# SPDX-License-Identifier: MIT
# The Windows package: a ZIP of one folder with both programs, the DLLs
# the window needs, the library and its Python module, the licence and a
# short README for Windows users.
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
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR Quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
