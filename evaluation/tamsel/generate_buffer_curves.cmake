# Turns the buffer curve table (data/ph_buffer_curves.tsv) into C++ literals,
# so that the library never parses numbers at run time (and so never depends
# on the process locale).
#
#   cmake -DINPUT=<tsv> -DOUTPUT=<cpp> -P generate_buffer_curves.cmake
#
# Each row: curve number, set, nominal pH at 25 degC, the 20 values at 0, 5,
# ..., 95 degC (0: no value), source key.  Curves 1 and 7 are part of the
# system's own definition: they are kept exactly as written below; a file that
# disagrees is reported and overridden for those two.

cmake_minimum_required(VERSION 3.25)

set(curve_count 65)
set(point_count 20)
set(fixed_curve_1 7.11 7.08 7.06 7.04 7.02 7.00 6.99 6.98 6.98 6.97 6.97 6.97 6.97 6.98 6.98 6.99 7.00 7.00 7.01 7.02)
set(fixed_curve_7 13.423 13.207 13.003 12.810 12.627 12.454 12.289 12.133 11.984 11.841 11.705 11.574 11.449 0 0 0 0 0 0 0)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "generate_buffer_curves.cmake needs -DINPUT=<tsv> -DOUTPUT=<cpp>")
endif()

file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(rows "")
set(expected 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "" OR stripped MATCHES "^curve\t")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${stripped}")
  list(LENGTH fields field_count)
  math(EXPR wanted "${point_count} + 4")
  if(NOT field_count EQUAL wanted)
    message(FATAL_ERROR "${INPUT}: row '${stripped}' has ${field_count} fields, ${wanted} expected")
  endif()
  list(GET fields 0 number)
  if(NOT number STREQUAL "${expected}")
    message(FATAL_ERROR "${INPUT}: curve ${expected} expected, '${number}' found")
  endif()
  list(SUBLIST fields 3 ${point_count} values)
  foreach(value IN LISTS values)
    if(NOT value MATCHES "^[0-9]+(\\.[0-9]+)?$")
      message(FATAL_ERROR "${INPUT}: curve ${number}: '${value}' is not a plain decimal pH value")
    endif()
  endforeach()
  if(DEFINED fixed_curve_${number} AND NOT values STREQUAL "${fixed_curve_${number}}")
    message(WARNING "${INPUT}: curve ${number} differs from the system's own curve; the built-in values are kept")
    set(values ${fixed_curve_${number}})
  endif()
  set(literals "")
  foreach(value IN LISTS values)
    if(NOT value MATCHES "\\.")
      string(APPEND value ".0")
    endif()
    list(APPEND literals "${value}f")
  endforeach()
  list(JOIN literals ", " joined)
  string(APPEND rows "    {{${joined}}},  // ${number}\n")
  math(EXPR expected "${expected} + 1")
endforeach()
if(NOT expected EQUAL curve_count)
  message(FATAL_ERROR "${INPUT}: ${curve_count} curves expected, ${expected} found")
endif()

file(WRITE "${OUTPUT}.tmp" "// Generated from ph_buffer_curves.tsv by generate_buffer_curves.cmake: do not edit.
#include \"evaluation/tamsel/buffer_curves.hpp\"

namespace tamsel {

const std::array<BufferCurve, kBuiltInCurveCount> kBuiltInCurves = {{
${rows}}};

}  // namespace tamsel
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
