# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64. The -posix
# compilers: the -win32 ones have no std::thread or std::mutex.
#   cmake --preset windows -DCMAKE_PREFIX_PATH="$(scripts/qt-mingw.sh)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLMAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMAR_MINGW_TRIPLE}-windres)

# Libraries and packages only from the MinGW root and the prefixes given
# (the Qt built for Windows): a host library found by mistake would link
# Linux code into a Windows program. CMAKE_PREFIX_PATH has to be a root
# too, or find_package(Qt6) looks only under the MinGW one.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's code generators (moc, rcc, uic) run here: the Debian Qt of the same
# version serves as the host Qt.
if(NOT DEFINED QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the host Qt whose tools the cross build runs")
endif()
