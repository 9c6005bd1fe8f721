# The serial-port service: the COM table and exclusive, cancellable ports.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp)
