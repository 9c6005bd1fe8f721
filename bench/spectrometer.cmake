# The USB transport: a scan from the simulated device to the unsolicited queue.
if(TARGET spectrometer_link AND TARGET usb_testbed)
  add_executable(usb_scan_bench ${CMAKE_CURRENT_LIST_DIR}/usb_scan_bench.cpp)
  target_link_libraries(usb_scan_bench PRIVATE spectrometer_link usb_testbed
    benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(usb_scan_bench PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(usb_scan_bench PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
endif()
