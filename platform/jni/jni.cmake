# The JNI toolkit of the libraries that the JVM loads (jni_toolkit.hpp).
find_package(JNI REQUIRED COMPONENTS JVM)
add_library(platform_jni STATIC
  ${CMAKE_CURRENT_LIST_DIR}/jni_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jni_refs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jni_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jni_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jni_text.cpp)
target_include_directories(platform_jni PUBLIC ${CMAKE_SOURCE_DIR} ${JNI_INCLUDE_DIRS})
target_link_libraries(platform_jni PUBLIC platform)
