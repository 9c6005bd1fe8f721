# Helpers shared by every library folder.
#
#   add_system_library(<name> SOURCES <files...> [LINKS <targets...>]
#                      [VERSION_SCRIPT <file>])
#     A shared library lib<name>.so with hidden visibility (only what the
#     sources mark with API_EXPORT is exported), linked against the platform
#     layer, carrying the system version in its version note and the RUNPATH
#     $ORIGIN so that it finds its siblings.  VERSION_SCRIPT (relative to the
#     calling folder) is the linker version script of its exports; the
#     library is linked again when the script changes.
#
#   add_native_test(<name> SOURCES <files...> [LINKS <targets...>]
#                   [ENVIRONMENT "A=b;C=d"] [THREADED])
#     A GoogleTest executable registered with CTest.  ENVIRONMENT settings
#     are passed to each of its tests (a ';' inside a value is written
#     "\\;"); THREADED gives them the label
#     "threaded", run by the ThreadSanitizer tree (ctest -L threaded).

set(SYSTEM_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(add_system_library name)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "SOURCES;LINKS" ${ARGN})
  set(note ${CMAKE_CURRENT_BINARY_DIR}/${name}_version_note.cpp)
  set(MODULE_NAME ${name})
  configure_file(${SYSTEM_CMAKE_DIR}/version_note.cpp.in ${note} @ONLY)
  add_library(${name} SHARED ${ARG_SOURCES} ${note})
  target_link_libraries(${name} PRIVATE platform ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN")
  target_link_options(${name} PRIVATE -Wl,--enable-new-dtags -Wl,--no-undefined)
  if(ARG_VERSION_SCRIPT)
    cmake_path(ABSOLUTE_PATH ARG_VERSION_SCRIPT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_options(${name} PRIVATE -Wl,--version-script=${ARG_VERSION_SCRIPT})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ARG_VERSION_SCRIPT})
  endif()
endfunction()

function(add_native_test name)
  # PARSE_ARGV keeps a "\\;" inside an argument.
  cmake_parse_arguments(PARSE_ARGV 1 ARG "THREADED" "" "SOURCES;LINKS;ENVIRONMENT")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
  # Test discovery passes only single-valued properties on, so further
  # settings travel in a file that a launcher exports before the test runs
  # (a ';' inside a value is written "\\;" in the call).
  set(properties ENVIRONMENT "SYSTEM_LIB_DIR=${SYSTEM_LIB_DIR}")
  if(ARG_ENVIRONMENT)
    set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.environment)
    set(env_text "")
    string(ASCII 1 kept)
    foreach(settings IN LISTS ARG_ENVIRONMENT)
      string(REPLACE "\\;" "${kept}" settings "${settings}")
      string(REPLACE ";" "\n" settings "${settings}")
      string(REPLACE "${kept}" ";" settings "${settings}")
      string(APPEND env_text "${settings}\n")
    endforeach()
    file(WRITE ${env_file} "${env_text}")
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      bash ${SYSTEM_CMAKE_DIR}/run_with_environment.sh ${env_file})
  endif()
  if(ARG_THREADED)
    list(APPEND properties LABELS threaded)
  endif()
  # NO_PRETTY_VALUES: test names are the case names (or indices), never the
  # printed bytes of a parameter.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${properties})
endfunction()
