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

# An option group's heading comes as a subsection "X:" with its description
# indented below: the heading without its colon, the text as a paragraph.
string(REGEX REPLACE "\n\\.SS \"([^\"\n]*):\"\n(\\.IP\n)?" "\n.SS \"\\1\"\n" page "${page}")
# An option's value in italics, as man pages write it: --flash FILE.
string(REGEX REPLACE "\n(\\\\fB[^\n]*\\\\fR) ([A-Z][A-Z.,]*)\n" "\n\\1 \\\\fI\\2\\\\fR\n" page "${page}")

get_filename_component(dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${plain}" "${page}")
# -n: no name or time stamp inside, so the package does not change with them.
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
