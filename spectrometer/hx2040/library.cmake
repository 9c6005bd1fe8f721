# libhx2040: the device manager, synchronised measurement and the 41 HMQ_
# functions over the engine; its C-interface tests, the manager's own and
# the demonstration program.
add_library(hx2040_manager STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_measurement.cpp)
set_target_properties(hx2040_manager PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(hx2040_manager PUBLIC hx2040_engine)

add_system_library(hx2040
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exports.cpp ${CMAKE_CURRENT_LIST_DIR}/library.cpp
  LINKS hx2040_manager hx2040_measure
  VERSION_SCRIPT hx2040.map)
target_include_directories(hx2040 PUBLIC ${CMAKE_SOURCE_DIR})

# The demonstration: a C caller of the public header.
add_executable(hx2040-demo ${CMAKE_CURRENT_LIST_DIR}/demo/hx2040_demo.c)
target_link_libraries(hx2040-demo PRIVATE hx2040)
set_target_properties(hx2040-demo PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")

if(NOT SYSTEM_ONLY OR "simulators" IN_LIST SYSTEM_ONLY)
  # Handles, the list rules and the sync bookkeeping on the manager itself.
  add_native_test(hx2040_manager_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/device_manager_test.cpp
    LINKS hx2040_manager hx2040_model usb_testbed
    THREADED)
  # The C interface of libhx2040 against device models on ptys and the
  # simulated USB bus.
  add_native_test(hx2040_c_interface_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/c_interface_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/c_interface_cycles_test.cpp
    LINKS hx2040 hx2040_model usb_testbed
    ENVIRONMENT "SYSTEM_USB_BACKEND=sim"
    THREADED)
endif()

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
