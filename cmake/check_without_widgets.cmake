# Fails when a program that runs without widgets needs Qt's widgets or GUI library: the test
# programs of the libraries below the widgets and the peer programs they run. Run by the test
# "without_widgets":
#   cmake -DREADELF=<readelf> -DPROGRAMS=<files joined by ","> -P check_without_widgets.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT READELF OR NOT PROGRAMS)
  message(FATAL_ERROR "usage: cmake -DREADELF=<readelf> -DPROGRAMS=<files joined by ','> -P check_without_widgets.cmake")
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
  string(REGEX MATCHALL "\\[libQt6(Widgets|Gui|OpenGL|PrintSupport|Svg)[^]]*\\]" _needed "${_dynamic}")
  if(_needed)
    list(JOIN _needed " " _needed)
    list(APPEND _faults "  ${_program}: needs ${_needed}")
  endif()
endforeach()
if(_faults)
  list(JOIN _faults "\n" _lines)
  message(FATAL_ERROR "programs that run without widgets need them:\n${_lines}")
endif()
list(LENGTH _programs _count)
message(STATUS "${_count} programs run without Qt's widgets and GUI")
