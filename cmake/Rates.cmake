# SPDX-License-Identifier: MIT
# The rates of the run's one table (serial/BaudRates.h, a row a line), for
# the lists the build writes into files: the shell's completions, the page's.
# quillmar_offered_rates(VAR [LISTED]): every rate, or the window's list only,
# as a list in the table's order.
function(quillmar_offered_rates var)
  cmake_parse_arguments(R "LISTED" "" "" ${ARGN})
  set(table ${PROJECT_SOURCE_DIR}/serial/BaudRates.h)
  file(STRINGS ${table} rows REGEX "^ *\\{[0-9]+, (true|false)\\},")
  set(rates)
  foreach(row ${rows})
    string(REGEX MATCH "([0-9]+), (true|false)" row "${row}")
    if(NOT R_LISTED OR CMAKE_MATCH_2 STREQUAL "true")
      list(APPEND rates ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT rates)
    message(FATAL_ERROR "no rates read from ${table}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  set(${var} ${rates} PARENT_SCOPE)
endfunction()

# quillmar_default_rate(VAR): the rate a front end starts at.
function(quillmar_default_rate var)
  file(STRINGS ${PROJECT_SOURCE_DIR}/serial/BaudRates.h row REGEX "DefaultBaudRate = [0-9]+")
  string(REGEX MATCH "DefaultBaudRate = ([0-9]+)" row "${row}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no DefaultBaudRate in serial/BaudRates.h")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
