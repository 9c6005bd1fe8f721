# The instrument link: interrupt delivery from the model to queue 2 and the
# byte queue's operations.
if(TARGET fennick_core AND TARGET instrument_model)
  add_executable(fennick_link_bench ${CMAKE_CURRENT_LIST_DIR}/fennick_link_bench.cpp)
  target_link_libraries(fennick_link_bench PRIVATE fennick_core instrument_model
    benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(fennick_link_bench PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(fennick_link_bench PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
endif()
