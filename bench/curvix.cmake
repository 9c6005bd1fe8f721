# Smoothing spline of Curvix on 1,000 and 10,000 points.
add_executable(curvix_bench ${CMAKE_CURRENT_LIST_DIR}/curvix_smoothing.cpp)
target_link_libraries(curvix_bench PRIVATE curvix_core benchmark::benchmark benchmark::benchmark_main)

# Nearest curve point of Curvix on 2,000 to 200,000 knots, and its index.
add_executable(curvix_nearest_bench ${CMAKE_CURRENT_LIST_DIR}/curvix_nearest.cpp)
target_link_libraries(curvix_nearest_bench PRIVATE curvix_core benchmark::benchmark benchmark::benchmark_main)
