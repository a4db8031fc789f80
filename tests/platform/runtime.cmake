tarvik_add_test_binary(platform_runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/parallel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timer_test.cpp
  LIBS tarvik_platform)
