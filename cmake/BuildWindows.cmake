# cmake -DSOURCE=... -DNATIVE=... -DBINARY=... [-DWERROR=ON] [-DJOBS=n] -P BuildWindows.cmake
# The libraries first (built only when their cache folder is missing), then
# the cross build, configured once and built as often as asked.
include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

run_checked(sh ${SOURCE}/scripts/build-windows-deps.sh)
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  execute_process(COMMAND sh ${SOURCE}/scripts/build-windows-deps.sh --print
                  OUTPUT_VARIABLE args OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(args UNIX_COMMAND "${args}")
  if(NOT WERROR)
    set(WERROR OFF)
  endif()
  run_checked(${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} ${args} -DSHOW_NATIVE_BUILD=${NATIVE}
              -DSHOW_WERROR=${WERROR} -DCMAKE_BUILD_TYPE=Release)
endif()
if(NOT JOBS)
  set(JOBS 2)
endif()
# Its own jobs: a custom command's make cannot share the outer one's.
run_checked(${CMAKE_COMMAND} --build ${BINARY} -j ${JOBS})
