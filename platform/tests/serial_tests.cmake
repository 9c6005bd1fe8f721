# Tests of the serial-port service, against real pseudo-terminals, and of
# the default COM table over a stand-in device directory.
add_native_test(serial_port_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp ${CMAKE_CURRENT_LIST_DIR}/port_table_test.cpp
  LINKS platform
  THREADED)
