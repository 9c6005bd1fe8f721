# libhx110: the device manager and the 77 HMQ_ functions over the engine;
# the C-interface tests, the manager's own and the demonstration program.
add_spectrometer_library(hx110 LINKS hx110_usb)

if(NOT SYSTEM_ONLY OR "simulators" IN_LIST SYSTEM_ONLY)
  # The debug log as a user turns it on (registry level, log file).
  add_native_test(hx110_c_log_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/c_interface_log_test.cpp
    LINKS hx110 hx110_model usb_testbed
    ENVIRONMENT "SYSTEM_USB_BACKEND=sim"
    THREADED)
endif()
