# The show as a web page, built with emscripten (emcmake cmake, SHOW_HOST=web)
# from the same tree: each folder picks its *_web.cpp files where it has
# them, as it picks *_win.cpp for Windows, and web/ links the page and puts
# its files together. The native build beside it (SHOW_NATIVE_BUILD) has made
# the data and runs the build-time tools: data.h, the pictures' datafile,
# variv.dat and the program that appends the datafile. The libraries come
# from scripts/build-web-deps.sh (SHOW_WEB_DEPS).
set(SHOW_HOST web CACHE STRING "" FORCE)
# The page plays through SDL's audio (its emscripten driver) or nothing.
set(SHOW_SOUND_PULSE OFF CACHE BOOL "" FORCE)
set(SHOW_SOUND_ALSA OFF CACHE BOOL "" FORCE)
set(SHOW_SOUND_SDL ON CACHE BOOL "" FORCE)

# The libraries, as the cache holds them, by the native build's names.
set(SHOW_WEB_DEPS "" CACHE PATH "The libraries built for the page (the last line of scripts/build-web-deps.sh)")
set(web_libraries sdl2-2.26.5 libxmp-4.5.0 allegro-4.4.3.1 googletest-1.12.1)
foreach(lib IN LISTS web_libraries)
  if(NOT EXISTS ${SHOW_WEB_DEPS}/${lib}/.built)
    message(FATAL_ERROR "SHOW_WEB_DEPS=${SHOW_WEB_DEPS}: ${lib} is not built; run scripts/build-web-deps.sh")
  endif()
endforeach()
# SDL's audio also needs two of emscripten's script functions, which its
# inline script names without declaring: platform/host_web.js brings them in.
show_static_library(PkgConfig::SDL2 ${SHOW_WEB_DEPS}/sdl2-2.26.5 LIBS libSDL2.a INCLUDES include include/SDL2)
# libxmp's header includes emscripten.h inside its extern "C" block, where
# C++ headers cannot stand: included first, it is not included again.
show_static_library(PkgConfig::XMP ${SHOW_WEB_DEPS}/libxmp-4.5.0 LIBS libxmp.a INCLUDES include
  OPTIONS "SHELL:-include emscripten.h")
show_static_library(PkgConfig::ALLEGRO ${SHOW_WEB_DEPS}/allegro-4.4.3.1 LIBS liballeg.a INCLUDES include)
show_static_library(GTest::gtest ${SHOW_WEB_DEPS}/googletest-1.12.1 LIBS libgtest.a INCLUDES include)
show_static_library(GTest::gtest_main ${SHOW_WEB_DEPS}/googletest-1.12.1 LIBS libgtest_main.a libgtest.a
  INCLUDES include)
# One thread: the page needs no cross-origin isolation, which threads would.
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)

# This emscripten's optimising link runs a script that needs acorn, which
# Debian keeps among its node modules.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

enable_testing()
show_cross_folders()
add_subdirectory(web)
add_subdirectory(tests/web)
