# The target `demonstration`: what scripts/demo.sh runs (the libraries of
# the system, the device models it serves devices with, the demonstration
# programs and the host classes), built without the tests and benchmarks.
add_custom_target(demonstration)
foreach(target IN ITEMS
    platform_shared OstriloBase Ostrilo OstriloBridge Nerrith Tamsel Curvix calibrated hx2040 hx110
    Prismol Fennick Oskelt
    system-demo host fennick-demo fennick_demo instrument_sim hx110-sim hx110-demo hx2040-sim
    hx2040-demo spectrometer_sim_control spectrometer_demo)
  if(TARGET ${target})
    add_dependencies(demonstration ${target})
  endif()
endforeach()
