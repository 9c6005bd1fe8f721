# The serial transport: frames, their parser, the COM-port network, its
# ports and their receive threads, in both forms.
target_sources(spectrometer_link PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_receive_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rs232_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rs232_interface.cpp)

add_native_test(serial_frame_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/serial_frame_test.cpp
  LINKS spectrometer_link)

add_native_test(rs232_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/rs232_test.cpp
  LINKS spectrometer_link
  THREADED)
