# Packs the skin sources into the 7z skin archive: the XML skins at the root
# and the images under res/, LZMA2 with a 768 KiB dictionary. The skins and
# the 96-DPI images form one solid block; each image for another screen scale
# ("@1.5x", "@2x") is a block of its own, added afterwards, so a reader can
# pass over the ones it does not need without decoding them.
# Whatever is there gets packed; with nothing there the archive is an empty
# file, which the program treats as a missing resource.
#   cmake -DSEVENZIP=7zz -DSOURCE_DIR=<installer/res> -DOUTPUT=<skin.7z> -P pack_skin.cmake
file(REMOVE ${OUTPUT})
file(GLOB items RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.xml)
if(IS_DIRECTORY ${SOURCE_DIR}/res)
  list(APPEND items res)
endif()
if(NOT items OR NOT SEVENZIP)
  file(WRITE ${OUTPUT} "")
  return()
endif()
list(SORT items)
execute_process(
  COMMAND ${SEVENZIP} a -t7z -m0=lzma2:d=768k -ms=on -bd -bso0 -bsp0 ${OUTPUT} ${items}
          -xr!*@1.5x.png -xr!*@2x.png
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the skin archive failed (${rc})")
endif()
file(GLOB_RECURSE scaled RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*@1.5x.png ${SOURCE_DIR}/*@2x.png)
if(scaled)
  list(SORT scaled)
  execute_process(
    COMMAND ${SEVENZIP} a -t7z -m0=lzma2:d=768k -ms=off -bd -bso0 -bsp0 ${OUTPUT} ${scaled}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "packing the scaled images failed (${rc})")
  endif()
endif()
