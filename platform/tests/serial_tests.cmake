# Tests of the serial-port service, against real pseudo-terminals.
add_native_test(serial_port_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp
  LINKS platform
  THREADED)
