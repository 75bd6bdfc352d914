# SPDX-License-Identifier: MIT
# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DSUMMARY=...
#       -DINCLUDE=... -DOUTPUT=....1.gz -P ManPage.cmake
# A man page from the program's own --help and --version, so the two never
# disagree; the include file adds what --help has no room for.
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section 1 --name "${SUMMARY}" --include "${INCLUDE}"
          --version-option --version --help-option --help "${PROGRAM}"
  OUTPUT_VARIABLE page
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()

# CLI11 heads an option group with "[Option Group: X]" and its description,
# then "Options:"; a subsection reads better.
string(REGEX REPLACE "\\.PP\n\\[Option Group: ([^]\n]*)\\]\n\\.IP\n([^\n]*)\nOptions:\n" ".SS \"\\1\"\n\\2\n" page "${page}")

get_filename_component(dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${plain}" "${page}")
# -n: no name or time stamp inside, so the package does not change with them.
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
