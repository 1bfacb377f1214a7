# One small library per source directory; sources are picked up by glob so that a new file needs
# no edit here.
#
# Layers: QUILLBOX_LAYERS (set once, in the top-level CMakeLists.txt) lists the directories under
# src/, lowest first; directories joined by "|" stand side by side. A library links only libraries
# of layers below its own (checked here, when CMake runs), and its files include only headers of
# its own layer and of layers below (the test "layers" checks every file).

# The position of directory `dir` (relative to src/) in QUILLBOX_LAYERS, into `out`.
function(quillbox_layer_rank dir out)
  set(_rank 0)
  foreach(_entry IN LISTS QUILLBOX_LAYERS)
    string(REPLACE "|" ";" _side_by_side "${_entry}")
    if(dir IN_LIST _side_by_side)
      set(${out} ${_rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  message(FATAL_ERROR "${dir} is in no layer: add it to QUILLBOX_LAYERS")
endfunction()

# Every directory of QUILLBOX_LAYERS, lowest first, into `out`.
function(quillbox_layer_dirs out)
  string(REPLACE "|" ";" _dirs "${QUILLBOX_LAYERS}")
  set(${out} ${_dirs} PARENT_SCOPE)
endfunction()

# Fails when `target` (of layer `dir`) links a Quillbox library of its own layer's rank or above.
# Tests may link libraries of their own layer.
function(quillbox_check_links target dir allow_own)
  quillbox_layer_rank(${dir} _own)
  foreach(_dep IN LISTS ARGN)
    if(NOT TARGET ${_dep})
      if(_dep MATCHES "^quillbox_")
        # Libraries are defined lowest layer first: one not defined yet is of a layer above.
        message(FATAL_ERROR "${target} (${dir}) links ${_dep}, which is not below it in QUILLBOX_LAYERS")
      endif()
      continue()
    endif()
    get_target_property(_dep_dir ${_dep} QUILLBOX_LAYER)
    if(NOT _dep_dir)
      continue()
    endif()
    quillbox_layer_rank(${_dep_dir} _theirs)
    if(_theirs GREATER _own OR (_theirs EQUAL _own AND NOT (allow_own AND _dep_dir STREQUAL dir)))
      message(FATAL_ERROR "${target} (${dir}) links ${_dep} (${_dep_dir}), which is not below it in QUILLBOX_LAYERS")
    endif()
  endforeach()
endfunction()

# Makes the headers in `dir` reachable as "<prefix>/<name>.h" for `target` and for what links it,
# through an include folder of the target's own in the build tree. Nothing else of the source tree
# is on the include path, so a file that includes a header of a library its own does not link does
# not compile. Each entry there only includes the real header, so messages name the real file.
function(quillbox_headers target dir prefix)
  set(_root ${PROJECT_BINARY_DIR}/include/${target})
  file(GLOB _headers CONFIGURE_DEPENDS ${dir}/*.h)
  file(GLOB _stale ${_root}/${prefix}/*.h)
  foreach(_h IN LISTS _headers)
    get_filename_component(_name ${_h} NAME)
    set(_entry ${_root}/${prefix}/${_name})
    list(REMOVE_ITEM _stale ${_entry})
    file(CONFIGURE OUTPUT ${_entry} CONTENT "#pragma once\n#include \"${_h}\"\n" @ONLY)
  endforeach()
  if(_stale)
    file(REMOVE ${_stale})
  endif()
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# cmake_parse_arguments that refuses what it does not know: an argument in the wrong place (the old
# DEPS of quillbox_library) would otherwise be dropped in silence.
macro(quillbox_parse prefix options lists)
  cmake_parse_arguments(${prefix} "${options}" "" "${lists}" ${ARGN})
  if(${prefix}_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${CMAKE_CURRENT_FUNCTION}: unknown arguments ${${prefix}_UNPARSED_ARGUMENTS}")
  endif()
endmacro()

# quillbox_library(name [PUBLIC libs...] [PRIVATE libs...]): PUBLIC for what the library's headers
# include, PRIVATE for what only its sources use.
function(quillbox_library name)
  quillbox_parse(QL "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _src MATCHES "\\.cpp")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp "// nothing here yet\n")
    list(APPEND _src ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
  file(RELATIVE_PATH _dir ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  quillbox_check_links(${name} ${_dir} FALSE ${QL_PUBLIC} ${QL_PRIVATE})
  add_library(${name} STATIC ${_src})
  set_target_properties(${name} PROPERTIES QUILLBOX_LAYER ${_dir})
  quillbox_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${_dir})
  target_link_libraries(${name} PUBLIC ${QL_PUBLIC} PRIVATE ${QL_PRIVATE})
endfunction()

# One test program per library: every .cpp in the directory plus the shared support code.
# quillbox_test(name [WIDGETS] [POSTGRES] [TIMEOUT seconds] DEPS libs...): WIDGETS runs it under a
# QApplication with Qt's dialogs as the default, as in the program; otherwise under a
# QCoreApplication. POSTGRES runs it with the tests' PostgreSQL cluster up (QUILLBOX_TEST_PG_STATE
# names it) and links the test stores. TIMEOUT (60 unless given) ends a program that hangs, as a
# failure: a few times its longest normal run, a sanitizer build on two cores. Qt Test's own watchdog
# fires a little before, so that the output names the test function that hung.
function(quillbox_test name)
  quillbox_parse(QT "WIDGETS;POSTGRES" "DEPS;TIMEOUT" ${ARGN})
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 60)
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _src MATCHES "\\.cpp")
    return()
  endif()
  file(RELATIVE_PATH _dir ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  quillbox_check_links(${name} ${_dir} TRUE ${QT_DEPS})
  add_executable(${name} ${_src})
  if(QT_WIDGETS)
    set(_main quillbox_testmain_widgets)
  else()
    set(_main quillbox_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${_main} quillbox_testsupport ${QT_DEPS})
  add_test(NAME ${name} COMMAND ${name})
  math(EXPR _watchdog "(${QT_TIMEOUT} - 15) * 1000")
  set(_env "QT_QPA_PLATFORM=offscreen;QUILLBOX_EDITOR=true;QTEST_FUNCTION_TIMEOUT=${_watchdog}")
  if(QT_POSTGRES)
    target_link_libraries(${name} PRIVATE quillbox_teststore)
    list(APPEND _env "QUILLBOX_TEST_PG_STATE=${QUILLBOX_PG_STATE}"
         "QUILLBOX_PG_CLUSTER_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/pg_cluster.sh")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED postgres)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${QT_TIMEOUT})
endfunction()
