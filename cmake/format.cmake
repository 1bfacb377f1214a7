# Checks (MODE=check) or applies (MODE=apply) .clang-format on every .cpp and .h of the tree that
# git tracks or would track (new files not yet added included; what .gitignore names left out).
# Run by the targets format-check and format:
#   cmake -DROOT=<source dir> -DCLANG_FORMAT=<clang-format 14> -DMODE=check|apply -P format.cmake
# The style is clang-format 14's: another version lays some constructs out differently, so it is
# refused rather than trusted.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT MODE MATCHES "^(check|apply)$")
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -DCLANG_FORMAT=<program> -DMODE=check|apply -P format.cmake")
endif()
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "clang-format 14 is not installed (Debian: apt-get install clang-format-14)")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE _version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _version MATCHES "version 14\\.")
  message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format 14: ${_version}")
endif()

find_package(Git QUIET)
set(_files "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} ls-files --cached --others --exclude-standard -- "*.cpp" "*.h"
                  WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE _result OUTPUT_VARIABLE _listed ERROR_QUIET)
  if(_result EQUAL 0)
    string(REPLACE "\n" ";" _files "${_listed}")
    list(FILTER _files EXCLUDE REGEX "^$")
  endif()
endif()
if(NOT _files)
  # Not a git checkout: the source folders.
  file(GLOB_RECURSE _files RELATIVE ${ROOT} ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
       ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h)
endif()
# A file listed but deleted from the work tree is no longer there to check.
set(_present "")
foreach(_file IN LISTS _files)
  if(EXISTS ${ROOT}/${_file})
    list(APPEND _present ${_file})
  endif()
endforeach()
list(LENGTH _present _count)

if(MODE STREQUAL "apply")
  execute_process(COMMAND ${CLANG_FORMAT} -i --style=file ${_present} WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "clang-format could not format every file")
  endif()
  message(STATUS "${_count} files formatted")
  return()
endif()

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${_present} WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE _result ERROR_VARIABLE _said)
if(NOT _result EQUAL 0)
  # One line per file that differs; clang-format's own report names every place.
  string(REGEX MATCHALL "[^\n]*: error: code should be clang-formatted" _places "${_said}")
  set(_named "")
  foreach(_place IN LISTS _places)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*" "" _place "${_place}")
    list(APPEND _named "  ${_place}")
  endforeach()
  list(REMOVE_DUPLICATES _named)
  list(JOIN _named "\n" _named)
  message(FATAL_ERROR "${_said}\nthese files do not follow .clang-format (the target format fixes them):\n${_named}")
endif()
message(STATUS "${_count} files follow .clang-format")
