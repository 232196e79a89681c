# Helpers shared by every folder of the build.

set(SHOW_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)

# show_warnings(target [C]) - the project's warning set; errors when SHOW_WERROR is on.
function(show_warnings target)
  get_target_property(type ${target} TYPE)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${SHOW_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>
    $<$<BOOL:${SHOW_WERROR}>:-Werror>)
endfunction()

# show_static_library(NAME PREFIX LIBS lib... [INCLUDES dir...] [DEFINES d...] [OPTIONS o...] [SYSTEM lib...])
# A library that a cross build's script left in its cache folder PREFIX,
# static, as an imported target NAME: the cross builds give their libraries
# the native build's pkg-config names, so that the folders link them unchanged.
function(show_static_library name prefix)
  cmake_parse_arguments(L "" "" "LIBS;INCLUDES;DEFINES;OPTIONS;SYSTEM" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(files)
  foreach(lib IN LISTS L_LIBS)
    list(APPEND files ${prefix}/lib/${lib})
  endforeach()
  set(includes)
  foreach(dir IN LISTS L_INCLUDES)
    list(APPEND includes ${prefix}/${dir})
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_COMPILE_OPTIONS "${L_OPTIONS}"
    INTERFACE_LINK_LIBRARIES "${files};${L_SYSTEM}")
endfunction()

# show_cross_folders(): the show's folders in a cross build (Windows, the web
# page), whose data the native build beside it (SHOW_NATIVE_BUILD) made and
# whose build-time tools it runs, imported by the names the folders use.
macro(show_cross_folders)
  if(NOT IS_DIRECTORY "${SHOW_NATIVE_BUILD}/tools")
    message(FATAL_ERROR "SHOW_NATIVE_BUILD=${SHOW_NATIVE_BUILD}: the native build that makes the data is needed")
  endif()
  foreach(tool mkheader appenddat)
    add_executable(${tool} IMPORTED)
    set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${SHOW_NATIVE_BUILD}/tools/${tool})
  endforeach()
  foreach(folder clock platform unpack console sound display assets show)
    add_subdirectory(${folder})
  endforeach()
endmacro()

if(SHOW_SANITIZE)
  add_compile_options(-fsanitize=${SHOW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SHOW_SANITIZE})
endif()

include(GoogleTest)

# No test reaches or starts a session bus. SDL's video asks one to keep the
# screensaver off, and where none runs libdbus forks a helper to start one;
# in a sanitizer's build that child can hang for ever on an allocator lock
# that another thread of the test held when it forked. A bus address where
# nothing listens fails at once instead, as it does for a desktop without one.
set(SHOW_TEST_ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus")

# show_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT s] [LABELS l...])
# One GoogleTest program; each TEST in it becomes its own ctest entry so that
# slow end-to-end cases run side by side. A parameterised test is named by its
# suite's name generator alone, not by a dump of its parameter's bytes.
function(show_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    SHOW_RUN_DIR="${RUN_DIR}" SHOW_TOOLS_DIR="${TOOLS_DIR}"
    SHOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SHOW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  show_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${SHOW_TEST_ENVIRONMENT}")
endfunction()

# show_add_bench(NAME SOURCES src... LIBS lib...)
# A benchmark program; `make bench` builds and runs every one in turn, from the
# build folder, with no arguments, after the run folder is complete.
function(show_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    SHOW_RUN_DIR="${RUN_DIR}" SHOW_TOOLS_DIR="${TOOLS_DIR}"
    SHOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SHOW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  show_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SHOW_BENCHES ${name})
endfunction()

function(show_finish_bench_target)
  get_property(benches GLOBAL PROPERTY SHOW_BENCHES)
  set(cmds)
  foreach(b IN LISTS benches)
    list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E echo "== ${b}" COMMAND $<TARGET_FILE:${b}>)
  endforeach()
  if(NOT benches)
    message(FATAL_ERROR "no benchmark was added: bench/ is missing a part")
  endif()
  add_custom_target(bench ${cmds} DEPENDS ${benches} show_run
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} USES_TERMINAL)
endfunction()

# The run folder complete: the show with its datafile appended, and variv.dat.
function(show_finish_run_target)
  add_custom_target(show_run ALL DEPENDS show_exe variv_dat)
endfunction()
