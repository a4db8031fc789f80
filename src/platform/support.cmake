# Logging, URLs (RFC 3986 over libcurl, WHATWG with ICU's IDNA) and the
# HTTPS base URL check, dotenv files, and the desktop's opener and file
# dialogs.
find_package(CURL REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

target_sources(tarvik_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/checked_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dotenv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/https_base_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/whatwg_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/whatwg_url.cpp
)
target_link_libraries(tarvik_platform PRIVATE CURL::libcurl PkgConfig::GIO PkgConfig::GTK3 PkgConfig::ICU_UC)
