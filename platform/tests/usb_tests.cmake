# Tests of the USB backends.

# Test infrastructure that later device models reuse: descriptor building
# and a recording device on the simulated bus.
add_library(usb_testbed STATIC
  ${CMAKE_SOURCE_DIR}/platform/usb/testbed/descriptor_builder.cpp
  ${CMAKE_SOURCE_DIR}/platform/usb/testbed/sim_device.cpp)
target_link_libraries(usb_testbed PUBLIC platform)

# The descriptor builders of the device models and the walk over what they build.
add_native_test(usb_descriptor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_descriptor_test.cpp
  LINKS platform)

# A library that looks at the simulated bus from inside another module, and
# a device-model module for SYSTEM_USB_SIM_MODULES.
add_system_library(usb_sim_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_sim_probe.cpp)
add_system_library(usb_sim_test_module SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_sim_test_module.cpp LINKS usb_testbed
  VERSION_SCRIPT ${CMAKE_SOURCE_DIR}/platform/usb/sim_module.map)

add_native_test(usb_sim_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_sim_test.cpp ${CMAKE_CURRENT_LIST_DIR}/usb_sim_transfer_test.cpp
  LINKS usb_testbed usb_sim_probe
  THREADED)

# The test sets SYSTEM_USB_BACKEND and SYSTEM_USB_SIM_MODULES itself before
# main, so that they hold from the very first use of the backend.
add_native_test(usb_sim_module_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_sim_module_test.cpp
  LINKS usb_testbed)
target_compile_definitions(usb_sim_module_tests PRIVATE
  USB_SIM_TEST_MODULE="$<TARGET_FILE:usb_sim_test_module>")
add_dependencies(usb_sim_module_tests usb_sim_test_module)

# The libusb backend under umockdev: the emulated device's usbfs node is
# answered by the harness below.  Plain tree only (umockdev's preload and the
# sanitizers' runtimes exclude each other).
if(NOT SYSTEM_SANITIZE AND NOT SYSTEM_TSAN)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  find_program(UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
  add_library(usb_umockdev_bed STATIC ${CMAKE_SOURCE_DIR}/platform/usb/testbed/umockdev_bed.cpp)
  target_link_libraries(usb_umockdev_bed PUBLIC usb_testbed PkgConfig::UMOCKDEV)

  add_executable(usb_libusb_tests ${CMAKE_CURRENT_LIST_DIR}/usb_libusb_test.cpp)
  target_link_libraries(usb_libusb_tests PRIVATE GTest::gtest GTest::gtest_main usb_umockdev_bed)
  target_include_directories(usb_libusb_tests PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(usb_libusb_tests PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
  add_test(NAME usb_libusb_umockdev COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:usb_libusb_tests>)
  set_tests_properties(usb_libusb_umockdev PROPERTIES TIMEOUT 120)
endif()
