tarvik_add_test_binary(platform_pty_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pty_test.cpp
  LIBS tarvik_platform)
