# velm_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
# Builds src/<name>/*.cpp into the static library velm_<name>, and tests/<name>/*.cpp (when any)
# into the GoogleTest executable velm_<name>_tests registered with CTest.
function(velm_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/${name}/*/*.cpp)
  add_library(velm_${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(velm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(velm_${name} PUBLIC ${ARG_DEPS})
  if(VELM_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
    if(tests)
      add_executable(velm_${name}_tests ${tests})
      target_include_directories(velm_${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      target_link_libraries(velm_${name}_tests PRIVATE velm_${name} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
      target_link_options(velm_${name}_tests PRIVATE ${VELM_TEST_LINK_OPTIONS})
      target_compile_definitions(velm_${name}_tests PRIVATE
        VELM_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/${name}/fixtures"
        VELM_BINARY_DIR="${CMAKE_BINARY_DIR}")
      gtest_discover_tests(velm_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
    endif()
  endif()
endfunction()
