# The USB transport: a scan from the simulated device to the unsolicited queue.
if(TARGET spectrometer_link AND TARGET usb_testbed)
  add_executable(usb_scan_bench ${CMAKE_CURRENT_LIST_DIR}/usb_scan_bench.cpp)
  target_link_libraries(usb_scan_bench PRIVATE spectrometer_link usb_testbed
    benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(usb_scan_bench PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(usb_scan_bench PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
endif()

# The HX2040 scan processing on the measurement buffers.
if(TARGET hx2040_measurement)
  add_executable(hx2040_scan_bench ${CMAKE_CURRENT_LIST_DIR}/hx2040_scan_bench.cpp)
  target_link_libraries(hx2040_scan_bench PRIVATE hx2040_measurement benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(hx2040_scan_bench PRIVATE ${CMAKE_SOURCE_DIR})
endif()

# The HX110 pass processing on the measurement data.
if(TARGET hx110_processing)
  add_executable(hx110_processing_bench ${CMAKE_CURRENT_LIST_DIR}/hx110_processing_bench.cpp)
  target_link_libraries(hx110_processing_bench PRIVATE hx110_processing benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(hx110_processing_bench PRIVATE ${CMAKE_SOURCE_DIR})
endif()

# The HX2040 scan from the device model on the simulated USB bus to the
# window's WM_MEASREADY.
if(TARGET hx2040_measure AND TARGET hx2040_model)
  add_executable(hx2040_measready_bench ${CMAKE_CURRENT_LIST_DIR}/hx2040_measready_bench.cpp)
  target_link_libraries(hx2040_measready_bench PRIVATE hx2040_measure hx2040_model
    benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(hx2040_measready_bench PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(hx2040_measready_bench PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
endif()

# Through libhx110's C interface against the device model: the measurement
# from the model's answer on the simulated USB bus to the window's
# WM_MEASREADY, and the healthy call rates (inputs reads, back-to-back
# measurements) on a pty and on the bus.
if(TARGET hx110 AND TARGET hx110_model)
  foreach(bench hx110_measready_bench hx110_call_rate_bench)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
    target_link_libraries(${bench} PRIVATE hx110 hx110_model benchmark::benchmark benchmark::benchmark_main)
    target_include_directories(${bench} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${bench} PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
  endforeach()
endif()
