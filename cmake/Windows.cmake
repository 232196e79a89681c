# The native build's side of the Windows build: the `windows` target builds
# the libraries (scripts/build-windows-deps.sh, cached per version), then the
# cross build in build/mingw from this same tree, with this build's tools and
# data, into build/windows (show.exe, variv.dat, tasters-windows.zip); and
# the tests that run it under Wine join this build's tests.
find_program(SHOW_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(SHOW_WINE wine)
if(SHOW_MINGW_CXX AND SHOW_WINE)
  set(windows_default ON)
else()
  set(windows_default OFF)
endif()
option(SHOW_WINDOWS "Build the show for Windows (mingw-w64) and test it under Wine" ${windows_default})
if(NOT SHOW_WINDOWS)
  return()
endif()
if(NOT SHOW_MINGW_CXX)
  message(FATAL_ERROR "SHOW_WINDOWS needs mingw-w64 (scripts/install-deps.sh windows)")
endif()

set(SHOW_MINGW_BUILD ${CMAKE_BINARY_DIR}/mingw)
set(SHOW_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
add_custom_target(windows ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DNATIVE=${CMAKE_BINARY_DIR}
          -DBINARY=${SHOW_MINGW_BUILD} -DWERROR=${SHOW_WERROR} -DJOBS=6
          -P ${PROJECT_SOURCE_DIR}/cmake/BuildWindows.cmake
  DEPENDS mkheader appenddat show_datafile variv_dat
  COMMENT "The show for Windows in ${SHOW_WINDOWS_DIR}"
  USES_TERMINAL
  VERBATIM)

if(SHOW_TESTS AND SHOW_WINE)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
  if(SHOW_BENCH)
    add_subdirectory(${PROJECT_SOURCE_DIR}/bench/windows ${CMAKE_BINARY_DIR}/bench/windows)
  endif()
endif()
