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
