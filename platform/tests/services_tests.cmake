# Tests of the threads, events, locks, clocks, timing table, windows,
# device notifications and notices.
add_native_test(platform_sync_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp ${CMAKE_CURRENT_LIST_DIR}/thread_clock_test.cpp
  LINKS platform
  ENVIRONMENT "TZ=UTC"
  THREADED)

add_native_test(platform_timing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing_test.cpp
  LINKS platform
  ENVIRONMENT "SYSTEM_TIMING=scale=0.01\\;unit.fixed=7\\;bogus\\;unit.zero=0")

add_native_test(platform_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
  LINKS platform
  THREADED)

add_native_test(platform_notice_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notice_test.cpp
  LINKS platform)

# Two libraries with their own copies of the static layer, like the
# system's libraries; the native test loads them with dlopen, the JVM test
# with System.load.
find_package(JNI REQUIRED COMPONENTS JVM)
foreach(side a b)
  add_system_library(platform_window_${side} SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_probe_${side}.cpp)
  target_include_directories(platform_window_${side} PRIVATE ${JNI_INCLUDE_DIRS})
endforeach()
add_native_test(platform_windows_across_libraries_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_across_libraries_test.cpp
  LINKS platform ${CMAKE_DL_LIBS}
  ENVIRONMENT "SYSTEM_TIMING=scale=0.5\\;probe_b.fixed=3"
  THREADED)
add_dependencies(platform_windows_across_libraries_tests platform_window_a platform_window_b)

if(SYSTEM_JVM_TESTS)
  add_jvm_test(platform_window_jvm_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/java/platformcheck/WindowProbeA.java
            ${CMAKE_CURRENT_LIST_DIR}/java/platformcheck/WindowProbeB.java
            ${CMAKE_CURRENT_LIST_DIR}/java/platformcheck/WindowsAcrossLibrariesTest.java
    LIBS platform_window_a platform_window_b)
endif()
