tarvik_add_test_binary(platform_support_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/desktop_services_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dotenv_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
  LIBS tarvik_platform)
