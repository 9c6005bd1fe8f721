# add_spectrometer_library(<name> [MANAGER_DIR dir]
#   [MANAGER_SOURCES src...] [LINKS target...]
#   [MANAGER_TEST_LINKS target...] [C_INTERFACE_TEST_SOURCES src...])
#
# One spectrometer interface library in the calling directory (sources
# relative to it; device_manager.cpp, exports.cpp, library.cpp and
# MANAGER_SOURCES relative to MANAGER_DIR, a folder below it, when given):
# - <name>_manager: the device manager (device_manager.cpp and
#   MANAGER_SOURCES) over <name>_engine;
# - <name>: the shared library of the HMQ_ functions (exports.cpp,
#   library.cpp, exported as <name>.map lists) over the manager and LINKS;
# - <name>-demo: the demonstration, a C caller of the public header
#   (demo/<name>_demo.c);
# - where the device models are built: <name>_manager_tests, handles and
#   the list rules on the manager itself (tests/device_manager_test.cpp with
#   <name>_model and MANAGER_TEST_LINKS), and <name>_c_interface_tests, the
#   C interface against device models on ptys and the simulated USB bus
#   (tests/c_interface_test.cpp and C_INTERFACE_TEST_SOURCES).
function(add_spectrometer_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MANAGER_DIR"
    "MANAGER_SOURCES;LINKS;MANAGER_TEST_LINKS;C_INTERFACE_TEST_SOURCES")
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(manager_dir ${dir})
  if(ARG_MANAGER_DIR)
    set(manager_dir ${dir}/${ARG_MANAGER_DIR})
  endif()
  list(TRANSFORM ARG_MANAGER_SOURCES PREPEND ${manager_dir}/)

  add_library(${name}_manager STATIC ${manager_dir}/device_manager.cpp ${ARG_MANAGER_SOURCES})
  set_target_properties(${name}_manager PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name}_manager PUBLIC ${name}_engine)

  add_system_library(${name}
    SOURCES ${manager_dir}/exports.cpp ${manager_dir}/library.cpp
    LINKS ${name}_manager ${ARG_LINKS}
    VERSION_SCRIPT ${name}.map)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})

  add_executable(${name}-demo ${dir}/demo/${name}_demo.c)
  target_link_libraries(${name}-demo PRIVATE ${name})
  set_target_properties(${name}-demo PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")

  if(NOT SYSTEM_ONLY OR "simulators" IN_LIST SYSTEM_ONLY)
    add_native_test(${name}_manager_tests
      SOURCES ${dir}/tests/device_manager_test.cpp
      LINKS ${name}_manager ${name}_model ${ARG_MANAGER_TEST_LINKS}
      THREADED)
    add_native_test(${name}_c_interface_tests
      SOURCES ${dir}/tests/c_interface_test.cpp ${ARG_C_INTERFACE_TEST_SOURCES}
      LINKS ${name} ${name}_model usb_testbed
      ENVIRONMENT "SYSTEM_USB_BACKEND=sim"
      THREADED)
  endif()
endfunction()
