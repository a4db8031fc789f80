tarvik_add_test_binary(platform_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pipe_output_test.cpp
  LIBS tarvik_platform)
