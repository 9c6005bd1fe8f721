# cmake --install: the libraries of the system (not the test and probe
# libraries), their C headers and the engine's interface header with the
# headers it includes (under the include folder as in the source tree), the
# host classes' jar, the device models' programs and the udev rule.  The
# libraries find each other through their RUNPATH $ORIGIN; the programs reach
# the libraries' folder from their own.
include(GNUInstallDirs)

set(SYSTEM_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
  "Where the udev rule is installed (relative to the prefix, or absolute)")

foreach(library IN ITEMS platform_shared OstriloBase Ostrilo OstriloBridge Nerrith Tamsel Curvix
    calibrated hx2040 hx110 Prismol Fennick Oskelt)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

file(RELATIVE_PATH system_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(program IN ITEMS hx2040-sim hx110-sim)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "\$ORIGIN/${system_bin_to_lib}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Each header with the folder it is included by.
set(system_headers platform/export.hpp)
if(TARGET hx2040)
  list(APPEND system_headers spectrometer/hx2040/hx2040.h spectrometer/hx2040/hx2040_records.h)
endif()
if(TARGET hx110)
  list(APPEND system_headers spectrometer/hx110/hx110.h)
endif()
if(TARGET Fennick)
  list(APPEND system_headers fennick/fennick.h)
endif()
if(TARGET calibrated)
  list(APPEND system_headers evaluation/calibrated/calibrated.h)
endif()
if(TARGET Ostrilo)
  list(APPEND system_headers ostrilo/interface/ostrilo.hpp ostrilo/core/records.hpp
    ostrilo_base/ostrilo_base.hpp)
endif()
foreach(header IN LISTS system_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
endforeach()

if(TARGET host)
  install_jar(host DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/platform/usb/70-helmora.rules DESTINATION ${SYSTEM_UDEV_RULES_DIR})
