# Fails unless LIBRARY exports the functions of the .def file LIST and no others. A Windows library
# must also be 32-bit and import only Windows' own. The members of exported classes are passed over.

cmake_minimum_required(VERSION 3.22)

file(STRINGS ${LIST} expected REGEX "==")
if(FOR_WINDOWS)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dump MATCHES "file format pei-i386")
    message(FATAL_ERROR "not a 32-bit Windows library")
  endif()

  string(TOLOWER "${dump}" lower_case)
  string(REGEX MATCHALL "dll name: [^\n]+" imports "${lower_case}")
  list(FILTER imports EXCLUDE REGEX
       " (advapi32|cfgmgr32|iphlpapi|kernel32|msvcrt|ole32|oleaut32|setupapi|user32|version|winmm|ws2_32)\\.dll$")
  if(imports)
    message(FATAL_ERROR "imports that are not part of Windows: ${imports}")
  endif()

  list(TRANSFORM expected REPLACE ".*== *\"?([^\" ]+).*" "\\1")
  string(REGEX MATCH "Name Pointer. Table\n(\t[^\n]+\n)+" table "${dump}")
  string(REGEX REPLACE "\t[^\n]* ([^ \n]+)\n" "\\1;" actual "${table}")
  string(REGEX REPLACE "^Name Pointer. Table\n|;$" "" actual "${actual}")
  set(sorted ${actual})
  list(SORT sorted)
  if(NOT sorted STREQUAL actual)
    message(FATAL_ERROR "Windows' binary search cannot find all of these names: ${actual}")
  endif()
else()
  list(TRANSFORM expected REPLACE "^ *([A-Za-z0-9_]+)@.*" "\\1")
  execute_process(COMMAND ${NM} --dynamic --defined-only --format=just-symbols ${LIBRARY}
                  OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" actual "${dump}")
endif()

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
list(REMOVE_ITEM actual ${expected})
list(FILTER actual EXCLUDE REGEX "^_Z(N|NK|T.)[0-9]+C[A-Z]")
if(missing OR actual OR NOT expected)
  message(FATAL_ERROR "not exported: ${missing}\nexported but not listed: ${actual}")
endif()
