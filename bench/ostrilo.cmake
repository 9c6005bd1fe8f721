# DoEval of Ostrilo, method 1 with three substances, on 1,000, 10,000 and
# 100,000 points; and the wide-peak family (peaks of hundreds or thousands of
# points, base-line types 1, 3, 5 and 7).
add_executable(ostrilo_eval_bench ${CMAKE_CURRENT_LIST_DIR}/ostrilo_eval_bench.cpp)
target_link_libraries(ostrilo_eval_bench PRIVATE Ostrilo OstriloBase platform benchmark::benchmark
                      benchmark::benchmark_main)

# DoEval and DoSmooth, method 3, with 2,000 sweep boundaries in the order
# drawn or sorted, on 20,000 and 200,000 points.
add_executable(ostrilo_cpvs_bench ${CMAKE_CURRENT_LIST_DIR}/ostrilo_cpvs_bench.cpp)
target_link_libraries(ostrilo_cpvs_bench PRIVATE Ostrilo OstriloBase platform benchmark::benchmark
                      benchmark::benchmark_main)
