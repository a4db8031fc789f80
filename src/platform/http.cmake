# The HTTP client, over libcurl.
find_package(CURL 7.85 REQUIRED)
target_sources(tarvik_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_transfer.cpp
)
target_link_libraries(tarvik_platform PRIVATE CURL::libcurl)
