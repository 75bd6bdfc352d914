# SPDX-License-Identifier: MIT
# What a Windows program built against Qt needs beside it: Qt's DLLs, the
# platform and style plugins, and the MinGW runtime Qt was built with.
# There is no windeployqt for MinGW here, so the list is kept by hand.

# Programs that do not use Qt take the MinGW runtime in: one .exe alone.
add_library(quillmar_static_runtime INTERFACE)
target_link_options(quillmar_static_runtime INTERFACE -static)

set(QUILLMAR_MINGW_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime's ${dll} was not found")
  endif()
  list(APPEND QUILLMAR_MINGW_DLLS ${path})
endforeach()

# quillmar_deploy_qt(target): copies what the target needs next to it
# after every build, so it runs from the build tree as from the package.
function(quillmar_deploy_qt target)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)  # its targets are the caller's folder's
  set(dir $<TARGET_FILE_DIR:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILLMAR_MINGW_DLLS}
            $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> ${dir}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> ${dir}/styles
    VERBATIM)
endfunction()

# The same files in the package, beside quillmar.exe.
function(quillmar_install_qt_runtime destination)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  install(FILES ${QUILLMAR_MINGW_DLLS} $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
          DESTINATION ${destination})
  # Debian's MinGW runtime keeps its symbols (libstdc++-6.dll is 23 MB with
  # them, 2 MB without), and only targets are stripped by an install that
  # strips: these are stripped with them, as dh_strip strips libraries.
  foreach(dll IN LISTS QUILLMAR_MINGW_DLLS)
    get_filename_component(name ${dll} NAME)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endforeach()
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${destination}/platforms)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${destination}/styles)
  # Qt's terms, which scripts/qt-mingw.sh puts beside its build.
  install(DIRECTORY ${QT6_INSTALL_PREFIX}/share/doc/qt6-base/ DESTINATION ${destination}/Qt-licence)
endfunction()
