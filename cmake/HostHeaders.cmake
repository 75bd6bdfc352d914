# SPDX-License-Identifier: MIT
# A header-only library of the host (Debian's package) for a cross build.
# Its package config would put the host's whole include directory on the
# compile line, and the host's C library headers would shadow the target's;
# so only the library's own folder of headers is copied.
#   quillmar_host_headers(CLI11::CLI11 CLI CLI.hpp libcli11-dev)
function(quillmar_host_headers target folder header package)
  find_path(QUILLMAR_${folder}_HEADERS ${folder}/${header} HINTS /usr/include NO_CMAKE_FIND_ROOT_PATH
    DOC "Directory holding ${folder}/${header} (Debian: ${package})")
  if(NOT QUILLMAR_${folder}_HEADERS)
    message(FATAL_ERROR "${folder}/${header} not found (scripts/setup.sh installs ${package})")
  endif()
  set(copy ${PROJECT_BINARY_DIR}/host-headers/${folder})
  file(COPY ${QUILLMAR_${folder}_HEADERS}/${folder} DESTINATION ${copy})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${copy})
endfunction()
