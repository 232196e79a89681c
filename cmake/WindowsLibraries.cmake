# The libraries of the Windows build, as scripts/build-windows-deps.sh left
# them in its cache: static, each in a folder of its own. They get the same
# target names as the native build's pkg-config ones, so that the folders'
# own CMakeLists link them unchanged.
foreach(var SHOW_MINGW_SDL2 SHOW_MINGW_XMP SHOW_MINGW_ALLEGRO SHOW_MINGW_GTEST)
  if(NOT EXISTS "${${var}}/.built")
    message(FATAL_ERROR "${var}=${${var}}: not built; run scripts/build-windows-deps.sh")
  endif()
endforeach()

# SDL2 as its sdl2.pc lists it for a static link, without -mwindows: the
# show is a console program.
# The show's own main starts SDL (SDL_SetMainReady), not SDL's.
show_static_library(PkgConfig::SDL2 ${SHOW_MINGW_SDL2}
  LIBS libSDL2.a INCLUDES include include/SDL2 DEFINES SDL_MAIN_HANDLED
  SYSTEM m user32 gdi32 winmm imm32 ole32 oleaut32 version uuid advapi32 setupapi shell32 dinput8)
show_static_library(PkgConfig::XMP ${SHOW_MINGW_XMP}
  LIBS libxmp.a INCLUDES include DEFINES BUILDING_STATIC)
# Allegro's Windows drivers: DirectDraw, DirectInput, DirectSound, the
# multimedia timer.
show_static_library(PkgConfig::ALLEGRO ${SHOW_MINGW_ALLEGRO}
  LIBS liballeg.a INCLUDES include DEFINES ALLEGRO_STATICLINK
  SYSTEM kernel32 user32 gdi32 comdlg32 ole32 dinput ddraw dxguid winmm dsound)
show_static_library(GTest::gtest ${SHOW_MINGW_GTEST} LIBS libgtest.a INCLUDES include)
show_static_library(GTest::gtest_main ${SHOW_MINGW_GTEST} LIBS libgtest_main.a libgtest.a INCLUDES include)

# One program that carries its C and C++ runtimes and the thread library:
# nothing to put beside it.
add_link_options(-static $<$<CONFIG:Release>:-s>)
# printf and its kin as C99 has them (%zu, %lld), not as msvcrt does.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
