# Packs the skin sources into the 7z skin archive: the XML skins at the root
# and the images under res/. The skins are text and form one LZMA2 block
# (768 KiB dictionary). The images are PNG files, compressed already: LZMA2
# would take a few percent off them and cost the reader about 20 ms of
# decoding per MiB at start-up (an incompressible byte is the slowest thing
# LZMA decodes), so they are stored as they are. The 96-DPI images come
# first; each image for another screen scale ("@1.5x", "@2x") is added
# afterwards, so a reader can stop before the ones it does not need.
# Whatever is there gets packed; with nothing there the archive is an empty
# file, which the program treats as a missing resource.
#   cmake -DSEVENZIP=7zz -DSOURCE_DIR=<installer/res> -DOUTPUT=<skin.7z> -P pack_skin.cmake
file(REMOVE ${OUTPUT})
file(GLOB skins RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.xml)
file(GLOB_RECURSE images RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/res/*)
set(scaled ${images})
list(FILTER images EXCLUDE REGEX "@(1\\.5|2)x\\.png$")
list(FILTER scaled INCLUDE REGEX "@(1\\.5|2)x\\.png$")
if(NOT SEVENZIP OR (NOT skins AND NOT images AND NOT scaled))
  file(WRITE ${OUTPUT} "")
  return()
endif()
# Each call adds one group in a fixed order: the skins, the 96-DPI images,
# the scaled images.
function(add_group method solid)
  if(NOT ARGN)
    return()
  endif()
  list(SORT ARGN)
  execute_process(
    COMMAND ${SEVENZIP} a -t7z -m0=${method} -ms=${solid} -bd -bso0 -bsp0 ${OUTPUT} ${ARGN}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "packing the skin archive failed (${rc})")
  endif()
endfunction()
add_group(lzma2:d=768k on ${skins})
add_group(copy off ${images})
add_group(copy off ${scaled})
