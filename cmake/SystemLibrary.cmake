# Helpers shared by every library folder.
#
#   add_system_library(<name> SOURCES <files...> [LINKS <targets...>])
#     A shared library lib<name>.so with hidden visibility (only what the
#     sources mark with API_EXPORT is exported), linked against the platform
#     layer, carrying the system version in its version note and the RUNPATH
#     $ORIGIN so that it finds its siblings.
#
#   add_native_test(<name> SOURCES <files...> [LINKS <targets...>])
#     A GoogleTest executable registered with CTest.

set(SYSTEM_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(add_system_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  set(note ${CMAKE_CURRENT_BINARY_DIR}/${name}_version_note.cpp)
  set(MODULE_NAME ${name})
  configure_file(${SYSTEM_CMAKE_DIR}/version_note.cpp.in ${note} @ONLY)
  add_library(${name} SHARED ${ARG_SOURCES} ${note})
  target_link_libraries(${name} PRIVATE platform ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN"
    LINK_FLAGS "-Wl,--enable-new-dtags -Wl,--no-undefined")
endfunction()

function(add_native_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${SYSTEM_LIB_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "SYSTEM_LIB_DIR=${SYSTEM_LIB_DIR}")
endfunction()
