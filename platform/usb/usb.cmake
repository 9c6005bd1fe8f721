# USB: the backend interface (usb/backend.hpp) with the libusb backend in the
# static platform layer (one libusb context per library) and the simulated
# bus in the platform's shared library (one bus per process).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)

target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/descriptors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/select_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_id_list.cpp)
# error.cpp maps libusb's codes.
target_link_libraries(platform PUBLIC PkgConfig::LIBUSB)

target_sources(platform_shared PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/descriptors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_modules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/notice.cpp)
target_link_libraries(platform_shared PRIVATE ${CMAKE_DL_LIBS})
