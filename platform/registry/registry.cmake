# The registry store: keys and values in one file per hive.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_hive_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_files.cpp)
