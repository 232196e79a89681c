# cmake -DSOURCE=... -DNATIVE=... -DBINARY=... [-DWERROR=ON] [-DJOBS=n] -P BuildWindows.cmake
# The libraries first (built only when their cache folder is missing), then
# the cross build, configured once and built as often as asked.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(sh ${SOURCE}/scripts/build-windows-deps.sh)
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  execute_process(COMMAND sh ${SOURCE}/scripts/build-windows-deps.sh --print
                  OUTPUT_VARIABLE args OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(args UNIX_COMMAND "${args}")
  if(NOT WERROR)
    set(WERROR OFF)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} ${args} -DSHOW_NATIVE_BUILD=${NATIVE} -DSHOW_WERROR=${WERROR}
      -DCMAKE_BUILD_TYPE=Release)
endif()
if(NOT JOBS)
  set(JOBS 2)
endif()
# Its own jobs: a custom command's make cannot share the outer one's.
run(${CMAKE_COMMAND} --build ${BINARY} -j ${JOBS})
