# One static library per subsystem folder, built from every source in it.
function(tx_subsystem name)
  cmake_parse_arguments(TX "" "" "DEPENDS;SYSLIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/thirdparty)
  target_link_libraries(${name} PUBLIC ${TX_DEPENDS} ${TX_SYSLIBS})
endfunction()

# One test executable per folder under tests/, run under Wine by ctest;
# PROPERTIES adds test properties (a resource lock, say) to every test.
function(tx_test_folder name)
  cmake_parse_arguments(TX "" "" "DEPENDS;PROPERTIES" ${ARGN})
  # A test folder may carry its own resource script (strings, dialogs) as well.
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.rc)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${TX_DEPENDS} tx_testmain)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ${TX_PROPERTIES})
endfunction()
