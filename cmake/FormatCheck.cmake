# Fails when a tracked C++ file does not match .clang-format:
#   cmake -DSOURCE=. -DCLANG_FORMAT=clang-format -P cmake/FormatCheck.cmake
# The files are the ones git tracks, so that the build folder and files not
# yet added are left alone.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND git ls-files -- *.cpp *.h *.c
  WORKING_DIRECTORY ${SOURCE}
  OUTPUT_VARIABLE files
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "format check: git ls-files failed in ${SOURCE} (the check needs a git checkout)")
endif()
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^$")
list(LENGTH files n)
if(n EQUAL 0)
  message(FATAL_ERROR "format check: no C++ files found in ${SOURCE}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "format check: the files above do not match .clang-format (clang-format -i FILE fixes one)")
endif()
message(STATUS "format check: ${n} files match .clang-format")
