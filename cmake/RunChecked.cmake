# run_checked(COMMAND ARGS...) for the scripts run with cmake -P: runs the
# command with the terminal as its output and stops the script when it fails,
# naming the command and what it returned (its exit status, or why it could
# not start). execute_process's own COMMAND_ERROR_IS_FATAL stops too, but
# names neither the command nor its arguments.
function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()
