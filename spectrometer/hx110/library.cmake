# libhx110: the device manager and the 77 HMQ_ functions over the engine;
# the C-interface tests, the manager's own and the demonstration program.
add_library(hx110_manager STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_manager.cpp)
set_target_properties(hx110_manager PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(hx110_manager PUBLIC hx110_engine)

add_system_library(hx110
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exports.cpp ${CMAKE_CURRENT_LIST_DIR}/library.cpp
  LINKS hx110_manager hx110_usb
  VERSION_SCRIPT hx110.map)
target_include_directories(hx110 PUBLIC ${CMAKE_SOURCE_DIR})

# The demonstration: a C caller of the public header.
add_executable(hx110-demo ${CMAKE_CURRENT_LIST_DIR}/demo/hx110_demo.c)
target_link_libraries(hx110-demo PRIVATE hx110)
set_target_properties(hx110-demo PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")

if(NOT SYSTEM_ONLY OR "simulators" IN_LIST SYSTEM_ONLY)
  # Handles and the list rules on the manager itself, over a fake transport.
  add_native_test(hx110_manager_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/device_manager_test.cpp
    LINKS hx110_manager hx110_model
    THREADED)
  # The C interface of libhx110 against device models on ptys and the
  # simulated USB bus.
  add_native_test(hx110_c_interface_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/c_interface_test.cpp
    LINKS hx110 hx110_model usb_testbed
    ENVIRONMENT "SYSTEM_USB_BACKEND=sim"
    THREADED)
  # The debug log as a user turns it on (registry level, log file).
  add_native_test(hx110_c_log_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/c_interface_log_test.cpp
    LINKS hx110 hx110_model usb_testbed
    ENVIRONMENT "SYSTEM_USB_BACKEND=sim"
    THREADED)
endif()
