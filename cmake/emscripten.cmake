# SPDX-License-Identifier: MIT
# The page's toolchain: emscripten's own toolchain file, wherever the
# installed emscripten keeps it (em-config knows), so no path is written here.
find_program(QUILLMAR_EM_CONFIG em-config REQUIRED)
execute_process(COMMAND "${QUILLMAR_EM_CONFIG}" EMSCRIPTEN_ROOT
                OUTPUT_VARIABLE QUILLMAR_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
include("${QUILLMAR_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# emcc's JavaScript passes need acorn, which Debian ships as a node module
# of its own; a node on PATH that is not Debian's does not look there.
find_path(QUILLMAR_DEBIAN_NODE_MODULES acorn PATHS /usr/share/nodejs /usr/lib/nodejs NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(QUILLMAR_DEBIAN_NODE_MODULES)
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${QUILLMAR_DEBIAN_NODE_MODULES}" CACHE STRING "" FORCE)
endif()
