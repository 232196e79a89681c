# The pictures the README shows, made small from what the build made:
#   cmake -DBUILD=build -DDOCS=docs -P cmake/Docs.cmake
# after the contact sheet, `make strip` and the whole-show benchmark. Dates
# are left out of the PNGs, so that the same pictures give the same bytes.
set(strip_names
  00-opening 01-text-page 02-credits 03-group-logo 04-presents
  05-title 06-greetings 07-series-one 08-series-two 09-closing)
set(png_flags -strip -define png:exclude-chunks=date,time)

find_program(CONVERT convert REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

set(rows)
foreach(first 0 5)
  set(frames)
  math(EXPR last "${first} + 4")
  foreach(i RANGE ${first} ${last})
    list(GET strip_names ${i} name)
    if(NOT EXISTS ${BUILD}/strip/${name}.png)
      message(FATAL_ERROR "docs: ${BUILD}/strip/${name}.png is missing: run make strip")
    endif()
    list(APPEND frames ${BUILD}/strip/${name}.png)
  endforeach()
  list(APPEND rows "(" ${frames} -resize 192x144 +append ")")
endforeach()
foreach(f ${BUILD}/contact-sheet.png ${BUILD}/bench/av-offset.png)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "docs: ${f} is missing")
  endif()
endforeach()

file(MAKE_DIRECTORY ${DOCS})
run_checked(${CONVERT} ${rows} -append ${png_flags} ${DOCS}/scene-strip.png)
# The sheet at half size in one palette of 256, undithered: a fifth of the bytes.
run_checked(${CONVERT} ${BUILD}/contact-sheet.png -resize 50% +dither -colors 256 ${png_flags}
            PNG8:${DOCS}/contact-sheet.png)
run_checked(${CONVERT} ${BUILD}/bench/av-offset.png ${png_flags} ${DOCS}/av-offset.png)
message(STATUS "docs: ${DOCS}/scene-strip.png, contact-sheet.png, av-offset.png")
