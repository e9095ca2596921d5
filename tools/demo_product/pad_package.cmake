# Pads the demo package to at least MIN_BYTES by appending bytes after the
# program image (both ELF and PE loaders ignore them). The downloaders refuse
# a package below 1 MiB, and how big the program itself comes out depends on
# the build's flags (a sanitizer build at -O1 with line tables is ~370 KiB).
file(SIZE "${FILE}" size)
if(size LESS MIN_BYTES)
  math(EXPR missing "${MIN_BYTES} - ${size}")
  set(line "VanteloPDF demo package payload\n")
  string(LENGTH "${line}" line_length)
  math(EXPR lines "(${missing} + ${line_length} - 1) / ${line_length}")
  string(REPEAT "${line}" ${lines} padding)
  file(APPEND "${FILE}" "${padding}")
endif()
