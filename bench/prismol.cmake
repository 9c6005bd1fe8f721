# The bridge over the real HX2040 library and device models on the
# simulated USB bus: a burst of arrivals against the host's list calls,
# where a short measurement's time goes, and the bridge's end in the middle
# of a storm of plugs and unplugs.
if(TARGET prismol_core AND TARGET hx2040 AND TARGET hx2040_model)
  foreach(bench IN ITEMS prismol_burst_bench prismol_measurement_bench prismol_storm_bench)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
    target_link_libraries(${bench} PRIVATE prismol_core hx2040_model benchmark::benchmark
      benchmark::benchmark_main)
    target_include_directories(${bench} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${bench} PRIVATE PRISMOL_HX2040_LIBRARY="$<TARGET_FILE:hx2040>")
    set_target_properties(${bench} PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
    add_dependencies(${bench} hx2040)
  endforeach()
  # The storm's host starts and ends its instance as nInit and nExit do,
  # which load the calibration library from its folder.
  target_compile_definitions(prismol_storm_bench PRIVATE
    PRISMOL_LIBRARY_DIR="$<TARGET_FILE_DIR:calibrated>")
  add_dependencies(prismol_storm_bench calibrated)
endif()
