# SPDX-License-Identifier: MIT
# nlohmann/json as headers alone, for a cross build, as CLI11 is
# (CLI11Headers.cmake): only nlohmann/ is copied, so the host's C library
# headers stay off the compile line.
find_path(QUILLMAR_JSON_DIR nlohmann/json.hpp HINTS /usr/include NO_CMAKE_FIND_ROOT_PATH
  DOC "Directory holding nlohmann/json.hpp (Debian: nlohmann-json3-dev)")
if(NOT QUILLMAR_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json's headers not found (scripts/setup.sh installs nlohmann-json3-dev)")
endif()
file(COPY ${QUILLMAR_JSON_DIR}/nlohmann DESTINATION ${PROJECT_BINARY_DIR}/json)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/json)
