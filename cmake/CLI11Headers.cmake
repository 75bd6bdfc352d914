# SPDX-License-Identifier: MIT
# CLI11 as headers alone, for a cross build. Its package config would put
# the host's whole include directory on the compile line, and the host's C
# library headers would shadow the target's; so only CLI/ is copied.
find_path(QUILLMAR_CLI11_DIR CLI/CLI.hpp HINTS /usr/include NO_CMAKE_FIND_ROOT_PATH
  DOC "Directory holding CLI/CLI.hpp (Debian: libcli11-dev)")
if(NOT QUILLMAR_CLI11_DIR)
  message(FATAL_ERROR "CLI11's headers not found (scripts/setup.sh installs libcli11-dev)")
endif()
file(COPY ${QUILLMAR_CLI11_DIR}/CLI DESTINATION ${PROJECT_BINARY_DIR}/cli11)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/cli11)
