# One small library per source directory; sources are picked up by glob so that a new file needs
# no edit here.
#
# Layers: QUILLBOX_LAYERS (set once, in the top-level CMakeLists.txt) lists the directories under
# src/, lowest first; directories joined by "|" stand side by side. A library links only libraries
# of layers below its own (checked here, when CMake runs), and its files include only headers of
# its own layer and of layers below (the test "layers" checks every file).

# The position of directory `dir` (relative to src/) in QUILLBOX_LAYERS, into `out`; "-" (the tests'
# support of no layer) is below them all.
function(quillbox_layer_rank dir out)
  if(dir STREQUAL "-")
    set(${out} -1 PARENT_SCOPE)
    return()
  endif()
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

# Makes the headers in `dir` (or only those named after `prefix`) reachable as "<prefix>/<name>.h"
# for `target` and for what links it, through an include folder of the target's own in the build
# tree. Nothing else of the source tree is on the include path, so a file that includes a header of
# a library its own does not link does not compile. Each entry there only includes the real header,
# so messages name the real file.
function(quillbox_headers target dir prefix)
  set(_root ${PROJECT_BINARY_DIR}/include/${target})
  if(ARGN)
    list(TRANSFORM ARGN PREPEND ${dir}/ OUTPUT_VARIABLE _headers)
  else()
    file(GLOB _headers CONFIGURE_DEPENDS ${dir}/*.h)
  endif()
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
  # A program's main and a module's entry (module.cpp) are built into their own targets.
  list(FILTER _src EXCLUDE REGEX "/(main|module)\\.cpp$")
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

# The tests' own libraries and programs (under tests/support and tests/peer) stand in a layer as the
# libraries under src/ do, "-" for none (what serves the tests of every layer): each links only
# libraries below its layer or of it, and the test "layers" judges its files' includes by that layer.
function(quillbox_place target layer)
  quillbox_check_links(${target} ${layer} TRUE ${ARGN})
  set_target_properties(${target} PROPERTIES QUILLBOX_LAYER ${layer})
  get_target_property(_sources ${target} SOURCES)
  foreach(_file IN LISTS _sources)
    get_filename_component(_file ${_file} ABSOLUTE)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${_file})
    if(NOT _rel MATCHES "^\\.\\./")
      set_property(GLOBAL APPEND PROPERTY QUILLBOX_PLACED "${_rel}=${layer}")
    endif()
  endforeach()
endfunction()

# Everything quillbox_place recorded, as the test "layers" takes it: "<file>=<layer>,...".
function(quillbox_placed out)
  get_property(_placed GLOBAL PROPERTY QUILLBOX_PLACED)
  list(JOIN _placed "," _joined)
  set(${out} "${_joined}" PARENT_SCOPE)
endfunction()

# quillbox_test_library(name LAYER layer SOURCES files... [PUBLIC libs...] [PRIVATE libs...]): a
# library of the tests from files of one folder (tests/support, tests/peer); its headers are
# reachable as "<folder>/<name>.h" ("support/peer.h") for what links it, and for nothing else.
function(quillbox_test_library name)
  quillbox_parse(TL "" "LAYER;SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${TL_SOURCES})
  quillbox_place(${name} ${TL_LAYER} ${TL_PUBLIC} ${TL_PRIVATE})
  set(_headers ${TL_SOURCES})
  list(FILTER _headers INCLUDE REGEX "\\.h$")
  if(_headers)
    list(GET _headers 0 _first)
    get_filename_component(_folder ${_first} ABSOLUTE)
    get_filename_component(_folder ${_folder} DIRECTORY)
    get_filename_component(_prefix ${_folder} NAME)
    list(TRANSFORM _headers REPLACE ".*/" "")
    quillbox_headers(${name} ${_folder} ${_prefix} ${_headers})
  endif()
  target_link_libraries(${name} PUBLIC ${TL_PUBLIC} PRIVATE ${TL_PRIVATE})
endfunction()

# quillbox_peer_program(name LAYER layer SOURCES files... LINKS libs...): another program or station
# in a process of its own, which the tests that name it as their PEER run beside themselves
# (support/peer.h). It comes with `<name>_path`, the support that names it to those tests.
function(quillbox_peer_program name)
  quillbox_parse(TP "" "LAYER;SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${TP_SOURCES})
  quillbox_place(${name} ${TP_LAYER} ${TP_LINKS})
  target_link_libraries(${name} PRIVATE ${TP_LINKS})
  add_library(${name}_path OBJECT ${PROJECT_SOURCE_DIR}/tests/support/peer_program.cpp)
  quillbox_place(${name}_path - quillbox_testsupport)
  target_compile_definitions(${name}_path PRIVATE QB_PEER_PROGRAM="$<TARGET_FILE:${name}>")
  target_link_libraries(${name}_path PRIVATE quillbox_testsupport)
endfunction()

# One test program per library: every .cpp in the directory plus the shared support code (the
# test registry, the wait for pending events, the file locks a process holds, the running of a
# peer program). quillbox_test(name [WIDGETS] [DIALOGS] [POSTGRES] [POOLER] [STANDBY]
# [PEER program] [TIMEOUT seconds] DEPS libs...):
# WIDGETS runs it under a QApplication with Qt's dialogs as the default, as in the program, the
# scripted dialogs and the checks of every window at hand; otherwise under a QCoreApplication.
# DIALOGS links the scripted dialogs without widgets. POSTGRES runs it with the tests' PostgreSQL
# cluster up (QUILLBOX_TEST_PG_STATE names it) and links the test stores, whose raw SQL on a SQLite
# file runs in quillbox_peer. POOLER (with POSTGRES) also runs the connection pooler in front of it
# in both its modes (QUILLBOX_TEST_POOLER_STATE). PEER names the peer program (tests/peer) it runs,
# built before it.
# TIMEOUT (60 unless given) ends a program that hangs, as a failure: a few times its longest normal
# run, a sanitizer build on two cores. Qt Test's own watchdog fires a little before, so that the
# output names the test function that hung. STANDBY (with POSTGRES) runs it with the tests' primary
# and standby up (QUILLBOX_TEST_STANDBY_STATE names them; scripts/pg_standby.sh), for its one
# failover.
function(quillbox_test name)
  quillbox_parse(QT "WIDGETS;DIALOGS;POSTGRES;POOLER;STANDBY" "DEPS;PEER;TIMEOUT" ${ARGN})
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 60)
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _src MATCHES "\\.cpp")
    return()
  endif()
  set(_support quillbox_testsupport)
  if(QT_WIDGETS)
    list(APPEND _support quillbox_testmain_widgets)
  else()
    list(APPEND _support quillbox_testmain)
  endif()
  if(QT_DIALOGS)
    list(APPEND _support quillbox_testdialogs)
  endif()
  if(QT_POSTGRES)
    list(APPEND _support quillbox_teststore)
    if(NOT QT_PEER)
      set(QT_PEER quillbox_peer)
    endif()
  endif()
  list(LENGTH QT_PEER _peers)
  if(_peers GREATER 1)
    message(FATAL_ERROR "${name}: one PEER program, not ${QT_PEER}")
  endif()
  file(RELATIVE_PATH _dir ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  quillbox_check_links(${name} ${_dir} TRUE ${_support} ${QT_PEER} ${QT_DEPS})
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${_support} ${QT_DEPS})
  if(QT_PEER)
    target_link_libraries(${name} PRIVATE ${QT_PEER}_path)
    add_dependencies(${name} ${QT_PEER})
  endif()
  if(NOT QT_WIDGETS)
    # Checked by the test "without_widgets", with the peer it runs.
    set_property(GLOBAL APPEND PROPERTY QUILLBOX_WITHOUT_WIDGETS ${name} ${QT_PEER})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  math(EXPR _watchdog "(${QT_TIMEOUT} - 15) * 1000")
  set(_env "QT_QPA_PLATFORM=offscreen;QUILLBOX_EDITOR=true;QTEST_FUNCTION_TIMEOUT=${_watchdog}")
  set(_fixtures "")
  if(QT_POSTGRES)
    list(APPEND _env "QUILLBOX_TEST_PG_STATE=${QUILLBOX_PG_STATE}"
         "QUILLBOX_PG_CLUSTER_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/pg_cluster.sh")
    list(APPEND _fixtures postgres)
  endif()
  if(QT_POOLER)
    list(APPEND _env "QUILLBOX_TEST_POOLER_STATE=${QUILLBOX_POOLER_STATE}")
    list(APPEND _fixtures pooler)
  endif()
  if(QT_STANDBY)
    list(APPEND _env "QUILLBOX_TEST_STANDBY_STATE=${QUILLBOX_STANDBY_STATE}"
         "QUILLBOX_PG_STANDBY_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/pg_standby.sh")
    list(APPEND _fixtures standby)
  endif()
  if(_fixtures)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${_fixtures}")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${QT_TIMEOUT})
endfunction()

# quillbox_module(target name): `target` (add_library MODULE) as a module the program loads on first
# need, `name`.so in the program's own folder of modules. Everything but its entry point stays inside
# it. Its QUILLBOX_FROM_BIN is its path from the installed program's folder, where the loader looks
# for it (the programs of the build tree take it from the build tree).
function(quillbox_module target name)
  include(GNUInstallDirs)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX .so)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs -Wl,-z,relro -Wl,-z,now)
  # A folder of the program's own below the libraries' folder: the modules are nothing another
  # program links, and ldconfig need not know them.
  set(_dir ${CMAKE_INSTALL_LIBDIR}/quillbox/modules)
  install(TARGETS ${target} LIBRARY DESTINATION ${_dir})
  if(NOT IS_ABSOLUTE ${_dir})
    set(_dir ${CMAKE_INSTALL_PREFIX}/${_dir})
  endif()
  file(RELATIVE_PATH _from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${_dir}/${name}.so)
  set_target_properties(${target} PROPERTIES QUILLBOX_FROM_BIN ${_from_bin})
endfunction()

# quillbox_module_user(user module prefix): `user` finds the module target `module` where its
# loader looks: through the definitions <prefix>_FROM_BIN (its path from the installed program's
# folder), <prefix>_BUILT (where this build puts it, for the programs that run in the build tree)
# and QUILLBOX_BUILD_TREE. The module is built with `user`.
function(quillbox_module_user user module prefix)
  get_target_property(_from_bin ${module} QUILLBOX_FROM_BIN)
  target_compile_definitions(${user} PRIVATE ${prefix}_FROM_BIN="${_from_bin}" ${prefix}_BUILT="$<TARGET_FILE:${module}>"
                                             QUILLBOX_BUILD_TREE="${PROJECT_BINARY_DIR}")
  add_dependencies(${user} ${module})
endfunction()
