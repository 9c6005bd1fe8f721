# The registry store, under temporary hive directories.
add_native_test(registry_store_tests THREADED
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_store_test.cpp
  LINKS platform)
