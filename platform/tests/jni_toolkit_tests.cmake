# Tests of the JNI toolkit: the parts without a JVM natively, the rest
# through a real JVM with -Xcheck:jni.
add_native_test(platform_jni_tests SOURCES jni_toolkit_test.cpp LINKS platform_jni)

if(SYSTEM_JVM_TESTS)
  add_system_library(jnitoolkitcheck SOURCES jni_toolkit_probe.cpp LINKS platform_jni)
  add_jvm_test(platform_jni_jvm_tests
    SOURCES java/platformcheck/JniToolkitProbe.java java/platformcheck/JniToolkitTest.java
    LIBS jnitoolkitcheck)
endif()
