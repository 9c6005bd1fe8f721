# Helpers shared by every library folder.
#
#   add_system_library(<name> SOURCES <files...> [LINKS <targets...>]
#                      [VERSION_SCRIPT <file>])
#     A shared library lib<name>.so with hidden visibility (only what the
#     sources mark with API_EXPORT is exported), linked against the platform
#     layer, carrying the system version in its version note and the RUNPATH
#     $ORIGIN so that it finds its siblings.  VERSION_SCRIPT (relative to the
#     calling folder, default <name>.map) is the linker version script of its
#     exports.
#
#   target_version_script(<target> <file>)
#     Links the shared library or module <target> with the version script
#     <file> (relative to the calling folder), which names its interface and
#     makes everything else local: the standard library's template
#     instantiations, weak and unique symbols would otherwise be exported
#     and bind across libraries.  The library is linked again when the
#     script changes.  Every shared library of the tree has one.
#
#   add_native_test(<name> SOURCES <files...> [LINKS <targets...>]
#                   [ENVIRONMENT "A=b;C=d"] [THREADED])
#     A GoogleTest executable registered with CTest.  ENVIRONMENT settings
#     are passed to each of its tests (a ';' inside a value is written
#     "\\;"); THREADED gives them the label
#     "threaded", run by the ThreadSanitizer tree (ctest -L threaded).

set(SYSTEM_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(target_version_script target script)
  cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${script})
    message(FATAL_ERROR "${target}: the version script ${script} is missing")
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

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
  if(NOT ARG_VERSION_SCRIPT)
    set(ARG_VERSION_SCRIPT ${name}.map)
  endif()
  target_version_script(${name} ${ARG_VERSION_SCRIPT})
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
