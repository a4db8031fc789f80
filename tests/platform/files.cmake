tarvik_add_test_binary(platform_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS tarvik_platform)
