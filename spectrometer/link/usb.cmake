# The USB transports (maker's kernel driver and WinUSB) over the platform's
# USB backend.
target_sources(spectrometer_link PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/usb_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_receive_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_hx110_interface.cpp)

add_native_test(usb_transport_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/usb_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/usb_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/usb_transport_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/usb_notification_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/usb_concurrency_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/usb_hx110_test.cpp
  LINKS spectrometer_link usb_testbed
  THREADED)
