# The show for Windows, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# from the same tree. The native build beside it (SHOW_NATIVE_BUILD) has made
# the data and runs the build-time tools: data.h, the pictures' datafile,
# variv.dat and the program that appends the datafile. What this build makes
# lands in SHOW_WINDOWS_DIR: show.exe with its datafile, variv.dat, and the
# zip of the two that a person unpacks and runs.
set(SHOW_HOST windows CACHE STRING "" FORCE)
# Windows' sound is SDL's: WASAPI, DirectSound, the multimedia system.
set(SHOW_SOUND_PULSE OFF CACHE BOOL "" FORCE)
set(SHOW_SOUND_ALSA OFF CACHE BOOL "" FORCE)

include(${CMAKE_CURRENT_LIST_DIR}/WindowsLibraries.cmake)
find_package(Threads REQUIRED)

set(SHOW_WINDOWS_DIR ${SHOW_NATIVE_BUILD}/windows CACHE PATH "Where show.exe, variv.dat and the zip go")
set(RUN_DIR ${SHOW_WINDOWS_DIR})
file(MAKE_DIRECTORY ${RUN_DIR})

show_cross_folders()
add_subdirectory(tests/windows)
add_subdirectory(bench/windows)

# The zip: the two files, as a person unpacks them into a folder of their own.
set(zip ${RUN_DIR}/tasters-windows.zip)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E copy ${SHOW_NATIVE_BUILD}/run/variv.dat ${RUN_DIR}/variv.dat
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip show.exe variv.dat
  DEPENDS show_exe ${RUN_DIR}/show.exe ${SHOW_NATIVE_BUILD}/run/variv.dat
  WORKING_DIRECTORY ${RUN_DIR}
  COMMENT "Packing tasters-windows.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${zip})
