# Unit tests of the show's portable code, compiled with emscripten and run
# under node: the code that runs in the page (the unpacker, the player over
# libxmp, the cue objects' check over Allegro) is tested as the page runs it.
# Tests that start child processes (fork) cannot run there and are left out
# by name.
enable_testing()
add_library(web_gtest INTERFACE)
target_include_directories(web_gtest SYSTEM INTERFACE ${GTEST_DIR}/include)
target_link_libraries(web_gtest INTERFACE ${GTEST_DIR}/lib/libgtest_main.a ${GTEST_DIR}/lib/libgtest.a)

# This emscripten's node needs --no-experimental-fetch to read the .wasm.
set(web_node node --no-experimental-fetch)

# web_add_test(NAME SOURCES src... LIBS lib... [EXCLUDE gtest-pattern])
function(web_add_test name)
  cmake_parse_arguments(T "" "EXCLUDE" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} web_gtest)
  target_compile_definitions(${name} PRIVATE SHOW_SOURCE_DIR="${TOP}" SHOW_TOOLS_DIR="${SHOW_NATIVE_BUILD}/tools"
    SHOW_RUN_DIR="${SHOW_NATIVE_BUILD}/run" ${T_DEFINES})
  # The page's own link (its waits, its script) and the machine's files.
  target_link_options(${name} PRIVATE ${web_link_options} -sENVIRONMENT=node -sNODERAWFS=1)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${TOP}/platform/host_web.js)
  set_target_properties(${name} PROPERTIES SUFFIX .js)
  show_warnings(${name})
  set(filter "*")
  if(T_EXCLUDE)
    set(filter "*:-${T_EXCLUDE}")
  endif()
  add_test(NAME web_${name} COMMAND ${web_node} $<TARGET_FILE:${name}> --gtest_filter=${filter}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(web_${name} PROPERTIES TIMEOUT 120)
endfunction()

add_library(web_test_support STATIC ${TOP}/tests/support/test_support.cpp)
target_include_directories(web_test_support PUBLIC ${TOP}/tests/support ${TOP}/unpack)

add_library(web_unpack_hooked STATIC ${TOP}/unpack/unpack.cpp ${TOP}/unpack/unpack_files.cpp ${TOP}/tools/lzw/lzw_pack.cpp)
target_include_directories(web_unpack_hooked PUBLIC ${TOP}/unpack ${TOP}/tools/lzw)
target_link_libraries(web_unpack_hooked PUBLIC show_host_files)
target_compile_definitions(web_unpack_hooked PUBLIC LZW_TEST_HOOKS)

# Left out: the unpacker's exit hook, checked in a forked child, and its
# deepest strings, decoded on a thread with a small stack.
web_add_test(unpack_hooks_test SOURCES ${TOP}/tests/unpack/unpack_hooks_test.cpp
             LIBS web_unpack_hooked web_test_support
             EXCLUDE unpack_out_of_memory.ends_with_no_memory_silently_and_without_a_module:unpack_deep_string.*)
web_add_test(cue_objects_test SOURCES ${TOP}/tests/assets/cue_objects_test.cpp LIBS web_portable
             DEFINES SHOW_DATAFILE_PATH="${SHOW_NATIVE_BUILD}/assets/show.dat")
