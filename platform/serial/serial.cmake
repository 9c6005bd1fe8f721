# The serial-port service: the COM table and exclusive, cancellable ports.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_assignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp)
