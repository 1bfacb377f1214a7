# Fails when a file under src/ or tests/ includes a header of a layer above its own, or of a layer
# that stands beside its own. Run by the test "layers":
#   cmake -DROOT=<source dir> -DLAYERS=<QUILLBOX_LAYERS joined by ","> -P check_layers.cmake
# A file's layer is its directory (tests/<dir> tests src/<dir>); an include "a/b/c.h" belongs to
# layer "a/b". Includes of no layer (Qt, the system, test support, a test's own fixtures) are free.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -DLAYERS=<layers joined by ','> -P check_layers.cmake")
endif()
string(REPLACE "," ";" _layers "${LAYERS}")

# rank_<layer> = its position; layers in one entry share a rank.
set(_rank 0)
set(_known "")
foreach(_entry IN LISTS _layers)
  string(REPLACE "|" ";" _side_by_side "${_entry}")
  foreach(_layer IN LISTS _side_by_side)
    set(rank_${_layer} ${_rank})
    list(APPEND _known ${_layer})
  endforeach()
  math(EXPR _rank "${_rank} + 1")
endforeach()

set(_faults 0)
foreach(_top src tests)
  file(GLOB_RECURSE _files RELATIVE ${ROOT}/${_top} ${ROOT}/${_top}/*.h ${ROOT}/${_top}/*.cpp)
  foreach(_file IN LISTS _files)
    get_filename_component(_own ${_file} DIRECTORY)
    if(NOT _own IN_LIST _known)
      if(_top STREQUAL "src")
        message(SEND_ERROR "src/${_file}: src/${_own} is in no layer: add it to QUILLBOX_LAYERS")
        math(EXPR _faults "${_faults} + 1")
      endif()
      continue() # tests/support serves every layer
    endif()
    file(STRINGS ${ROOT}/${_top}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _header "${_line}")
      get_filename_component(_theirs "${_header}" DIRECTORY)
      if(NOT _theirs IN_LIST _known OR _theirs STREQUAL _own)
        continue()
      endif()
      if(NOT rank_${_theirs} LESS rank_${_own})
        message(SEND_ERROR "${_top}/${_file}: includes \"${_header}\": ${_theirs} is not below ${_own}")
        math(EXPR _faults "${_faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults GREATER 0)
  message(FATAL_ERROR "${_faults} include(s) against the layer order: ${LAYERS}")
endif()
message(STATUS "every include points down the layers: ${LAYERS}")
