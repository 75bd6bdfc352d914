# SPDX-License-Identifier: MIT
# Run by cpack's External generator (cmake/PackagingWindows.cmake): the
# files it staged, as the ZIP has them, into the NSIS installer
# packaging/windows/quillmar.nsi describes, with the lists of what to
# install and what the uninstaller removes made from the staged tree.
set(stage ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "Nothing staged in ${stage}")
endif()

set(install "!macro InstallFiles\n")
set(remove "!macro RemoveFiles\n")
set(folders)
set(current "-")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" windows_file "${file}")
  if(NOT folder STREQUAL current)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    if(folder STREQUAL "")
      string(APPEND install "    SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "    SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
    endif()
    set(current "${folder}")
    # Each folder and the folders it is in, to be removed when empty.
    while(NOT folder STREQUAL "")
      list(APPEND folders "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endif()
  string(APPEND install "    File \"${stage}/${file}\"\n")
  string(APPEND remove "    Delete \"$INSTDIR\\${windows_file}\"\n")
endforeach()
# Deepest first: a folder is empty only once those in it are gone.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" windows_folder "${folder}")
  string(APPEND remove "    RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()
string(APPEND install "!macroend\n")
string(APPEND remove "!macroend\n")
set(lists ${CPACK_TOPLEVEL_DIRECTORY}/files.nsh)
file(WRITE ${lists} "${install}${remove}")

set(installer ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-setup.exe)
execute_process(
  COMMAND ${CPACK_QUILLMAR_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DVERSION=${CPACK_PACKAGE_VERSION}
          -DPUBLISHER=${CPACK_PACKAGE_VENDOR} -DSTAGE=${stage} -DFILES=${lists} -DOUTFILE=${installer}
          ${CPACK_QUILLMAR_NSIS_SCRIPT}
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis failed:\n${log}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${installer})
