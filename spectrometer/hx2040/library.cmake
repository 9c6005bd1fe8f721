# libhx2040: the device manager, synchronised measurement and the 41 HMQ_
# functions over the engine; its C-interface tests, the manager's own and
# the demonstration program.
add_spectrometer_library(hx2040
  MANAGER_DIR manager
  MANAGER_SOURCES sync_measurement.cpp
  LINKS hx2040_measure
  MANAGER_TEST_LINKS usb_testbed
  C_INTERFACE_TEST_SOURCES tests/c_interface_cycles_test.cpp)

if(EXISTS ${CMAKE_SOURCE_DIR}/simulators/hx2040/CMakeLists.txt AND
   (NOT SYSTEM_ONLY OR "simulators" IN_LIST SYSTEM_ONLY))
  # A C host that ends its process in every way, and the tests that run it
  # against device models on ptys and on the simulated bus.
  add_executable(hx2040-exit-host ${CMAKE_CURRENT_LIST_DIR}/tests/exit_host.c)
  target_link_libraries(hx2040-exit-host PRIVATE hx2040)
  set_target_properties(hx2040-exit-host PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
  add_native_test(hx2040_exit_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exit_test.cpp
    LINKS hx2040_model
    THREADED)
  add_dependencies(hx2040_exit_tests hx2040-exit-host hx2040_sim)
  target_compile_definitions(hx2040_exit_tests PRIVATE
    HX2040_EXIT_HOST="$<TARGET_FILE:hx2040-exit-host>" HX2040_SIM_MODULE="$<TARGET_FILE:hx2040_sim>")
endif()
