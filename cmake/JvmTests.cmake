# Java host tests: JUnit 5 through Debian's console launcher, in a real JVM
# started with -Xcheck:jni.
#
#   add_jvm_test(<name> SOURCES <java files...> [LIBS <native targets...>]
#                [ENVIRONMENT "A=b;C=d"])
#     Compiles the test classes against the host classes and JUnit and runs
#     every test class in them; the native libraries are found through
#     java.library.path.  ENVIRONMENT settings are passed to the JVM.

find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
include(UseJava)

set(JUNIT_CONSOLE_JAR /usr/share/java/junit-platform-console-standalone.jar)
if(NOT EXISTS ${JUNIT_CONSOLE_JAR})
  message(FATAL_ERROR "JUnit 5 console launcher not found: install Debian's junit5 package")
endif()
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 -Xlint:all)

function(add_jvm_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  set(classpath_jars ${JUNIT_CONSOLE_JAR})
  set(include_jars ${JUNIT_CONSOLE_JAR})
  if(TARGET host)
    get_target_property(host_jar host JAR_FILE)
    list(APPEND classpath_jars ${host_jar})
    list(APPEND include_jars host)
  endif()
  add_jar(${name} SOURCES ${ARG_SOURCES} INCLUDE_JARS ${include_jars})
  if(ARG_LIBS)
    add_dependencies(${name} ${ARG_LIBS})
  endif()
  get_target_property(test_jar ${name} JAR_FILE)
  list(JOIN classpath_jars ":" classpath)
  add_test(NAME ${name}
    COMMAND bash ${SYSTEM_CMAKE_DIR}/run_jvm_test.sh
      ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${SYSTEM_LIB_DIR}
      -jar ${JUNIT_CONSOLE_JAR} --disable-banner --details=tree --fail-if-no-tests
      --class-path ${test_jar}:${classpath} --scan-class-path ${test_jar})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
