# Renders the program's icon from its one source image into the files a build ships:
#   sizes/N.png for N = 16, 24, 32, 48, 64, 128, 256 (the hicolor theme's sizes, installed),
#   32x32.png, 128x128.png, 128x128@2x.png, icon.ico (32, 16, 24, 48, 64, 256), icon.icns
# and the raw 32 x 32 RGBA pixels of the default window icon, taken from 32x32.png itself.
# Every size is drawn from the SVG by librsvg at that size (never scaled from another drawing);
# ImageMagick only packs the PNGs into the .ico and reads the pixels back out of one.
# Called as: cmake -DRSVG_CONVERT=<rsvg-convert> -DCONVERT=<convert> -DEMBED=<qebo_embed>
#                  -DSOURCE=<icon.svg> -DOUT=<dir> -DPIXELS=<out.rgba> -P make_icons.cmake
foreach(var RSVG_CONVERT CONVERT EMBED SOURCE OUT PIXELS)
  if(NOT ${var})
    message(FATAL_ERROR "make_icons.cmake: ${var} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT}/sizes)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "icon step failed (${rc}): ${line}")
  endif()
endfunction()

foreach(size 16 24 32 48 64 128 256)
  run(${RSVG_CONVERT} --format=png --width=${size} --height=${size} --keep-aspect-ratio
      --output=${OUT}/sizes/${size}.png ${SOURCE})
endforeach()

file(COPY_FILE ${OUT}/sizes/32.png ${OUT}/32x32.png)
file(COPY_FILE ${OUT}/sizes/128.png ${OUT}/128x128.png)
file(COPY_FILE ${OUT}/sizes/256.png ${OUT}/128x128@2x.png)
run(${CONVERT} ${OUT}/sizes/32.png ${OUT}/sizes/16.png ${OUT}/sizes/24.png ${OUT}/sizes/48.png
    ${OUT}/sizes/64.png ${OUT}/sizes/256.png ${OUT}/icon.ico)
run(${EMBED} icns ${OUT}/icon.icns
    icp4=${OUT}/sizes/16.png icp5=${OUT}/sizes/32.png icp6=${OUT}/sizes/64.png
    ic07=${OUT}/sizes/128.png ic08=${OUT}/sizes/256.png
    ic11=${OUT}/sizes/32.png ic12=${OUT}/sizes/64.png ic13=${OUT}/sizes/256.png)
run(${CONVERT} ${OUT}/32x32.png -depth 8 RGBA:${PIXELS})
