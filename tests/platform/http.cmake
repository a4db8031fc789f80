# The local HTTP(S) peer that tests of every layer use as their fake
# servers, the HTTP client's tests, and its benchmark (not run by ctest).
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(tarvik_test_http_peer STATIC ${PROJECT_SOURCE_DIR}/tests/support/http_peer.cpp)
target_include_directories(tarvik_test_http_peer PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tarvik_test_http_peer
  PUBLIC tarvik_platform
  PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto fmt::fmt)

tarvik_add_test_binary(platform_http_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kept_http_clients_test.cpp
  LIBS tarvik_platform tarvik_test_http_peer)

find_package(CURL 7.85 REQUIRED)
add_executable(http_bench ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
# The side-by-side rounds every benchmark shares.
target_include_directories(http_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(http_bench PRIVATE
  tarvik_platform tarvik_test_http_peer CURL::libcurl)
