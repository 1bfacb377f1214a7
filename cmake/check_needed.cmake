# Fails when one of PROGRAMS needs (links, to be loaded with it at its start) a shared library whose
# name matches REFUSED; WHAT says what the programs are kept from. Run by the tests
# "without_widgets" (the test programs of the libraries below the widgets and the peer programs
# they run need no Qt widgets or GUI) and "program_start" (the program's start loads no engine and
# no print support: they are modules loaded on first need):
#   cmake -DREADELF=<readelf> -DPROGRAMS=<files joined by ","> -DREFUSED=<regex> -DWHAT=<text>
#         -P check_needed.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT READELF OR NOT PROGRAMS OR NOT REFUSED OR NOT WHAT)
  message(
    FATAL_ERROR
      "usage: cmake -DREADELF=<readelf> -DPROGRAMS=<files joined by ','> -DREFUSED=<regex> -DWHAT=<text> -P check_needed.cmake"
  )
endif()
string(REPLACE "," ";" _programs "${PROGRAMS}")
set(_faults "")
foreach(_program IN LISTS _programs)
  execute_process(COMMAND ${READELF} -d ${_program} RESULT_VARIABLE _result OUTPUT_VARIABLE _dynamic
                  ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    list(APPEND _faults "  ${_program}: cannot be read: ${_error}")
    continue()
  endif()
  string(REGEX MATCHALL "\\[(${REFUSED})[^]]*\\]" _needed "${_dynamic}")
  if(_needed)
    list(JOIN _needed " " _needed)
    list(APPEND _faults "  ${_program}: needs ${_needed}")
  endif()
endforeach()
if(_faults)
  list(JOIN _faults "\n" _lines)
  message(FATAL_ERROR "programs that run without ${WHAT} need them:\n${_lines}")
endif()
list(LENGTH _programs _count)
message(STATUS "${_count} programs run without ${WHAT}")
